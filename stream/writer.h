#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t SJE_BUFFER_SIZE = 4096;
constexpr uint32_t SJE_MAX_HEADER = 2047;
constexpr uint8_t SJE_END_MARKER = 0x7F;
constexpr int SJE_REGISTERS = 25;
// The longest binary event: a 64-bit delta in LEB128 (10 bytes), the control and the value byte.
constexpr uint32_t SJE_MAX_EVENT_BYTES = 12;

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
