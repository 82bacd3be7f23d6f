#pragma once

// Writes the SJE stream of the captured SID writes, binary or as text, through one buffer:
// the header, the events (with a snapshot of the registers at a late start) and the end.
// The format's facts live in stream/sje_format.h; what to record is the runner's choice.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "stream/sje_format.h"

constexpr uint32_t SJE_BUFFER_SIZE = 4096;

// Called with errno when a write, flush or close of the output fails; does not return.
using SjeWriteErrorHandler = void (*)(int error);

// The SJE stream writer; the program has one instance, `sje`.
struct SjeWriter {
    std::FILE* out;
    bool out_is_file;
    bool text_mode;
    uint8_t buf[SJE_BUFFER_SIZE];
    uint32_t fill;
    uint64_t start_cycle;
    uint64_t end_cycle;
    uint64_t last_cycle;
    bool snapshot_pending;
    uint64_t event_count;
    // Register shadow of each chip of the tune, for the snapshot at a late start.
    const uint8_t* shadow[3];
    int shadow_chips;
    SjeWriteErrorHandler on_write_error;
};

extern SjeWriter sje;

void sje_open(std::FILE* out, bool out_is_file, bool text_mode, SjeWriteErrorHandler on_write_error);
void sje_write_header(const char* record, uint32_t length);
void sje_record_write(uint64_t cycle, int chip, int reg, uint8_t value);
void sje_emit_event(uint64_t cycle, int chip, int reg, uint8_t value);
void sje_write_end(uint64_t final_cycle);
// Closes the output when it is a file; reports a failure through the error handler.
void sje_close();
void sje_append(const void* bytes, size_t count);
void sje_flush();
// Encodes an unsigned LEB128 number into out (at least 10 bytes); returns the byte count.
int leb128_encode(uint64_t value, uint8_t* out);
