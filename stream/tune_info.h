#pragma once

// The one-line JSON information record of a run: the tune's fields and the choices made.
// It heads the stream and answers --info; what the choices are is the runner's business.

#include <cstdint>

#include "stream/tune_header.h"

// The choices made for one run, as the information record prints them.
struct RunSettings {
    int32_t song;
    bool ntsc;
    bool model_8580;
    bool cia_speed;
    uint64_t start_cycles;
};

// Output text that keeps room for a terminating zero; `len` counts every byte produced,
// also those that did not fit.
struct BoundedText {
    char* buf;
    uint32_t cap;
    uint32_t len;
};

void append_json_string(BoundedText& text, const char* str);
// Writes the one-line JSON record (at most cap - 1 bytes plus a zero) and returns its full length.
uint32_t format_tune_info(const TuneHeader& tune, const RunSettings& settings, char* buf, uint32_t cap);
