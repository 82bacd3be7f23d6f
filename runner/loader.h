#pragma once
#include <cstdint>
#include <cstdio>

#include "stream/tune_header.h"

constexpr uint32_t MAX_TUNE_FILE = 131072;

// The values of the clock and model fields that name one choice; the others leave it open.
constexpr int TUNE_CLOCK_NTSC = 2;
constexpr int TUNE_MODEL_8580 = 2;

// Reads at most MAX_TUNE_FILE bytes of an open tune file into `bytes` (that large). Returns 0
// with `count` set, or the system's error number of a failed read: a directory opens for
// reading on this platform and only its read fails.
int read_tune_file(std::FILE* file, uint8_t* bytes, uint32_t& count);
// Decodes a PSID/RSID file image. Returns 0 with `header` filled, or 1 with `message` set.
int load_tune(const uint8_t* bytes, uint32_t count, TuneHeader& header, const char** message);
// 1 if the song (from 1) runs from the CIA timer, 0 if from the vertical blank.
int song_uses_cia(const TuneHeader& header, int song);
// Clock field (flags bits 2-3): 0 unknown, 1 PAL, 2 NTSC, 3 both; 0 below version 2.
int tune_clock(const TuneHeader& header);
// SID model field (flags bits 4-5): 0 unknown, 1 6581, 2 8580, 3 both; 0 below version 2.
int tune_model(const TuneHeader& header);
