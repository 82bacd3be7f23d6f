#pragma once
#include <cstdint>

struct VicState {
    uint8_t registers[64];    // as last written ($D000-$D03F, mirrored through $D3FF)
    uint16_t raster_compare;  // 9-bit compare line
    uint8_t irq_flags;        // $D019 latch, bits 0-3
    uint8_t irq_mask;         // $D01A, bits 0-3
    uint8_t vic_irq;          // the VIC's IRQ output
    uint64_t vic_irq_since;
    uint32_t lines_per_frame;  // 312 PAL, 263 NTSC
    uint32_t cycles_per_line;  // 63 PAL, 65 NTSC
    uint64_t raster_offset;    // 10672 PAL, 2090 NTSC
    uint64_t raster_irq_next;  // next raster-compare match, CYCLE_NONE if the line does not exist
    uint8_t den_latch;
    uint64_t den_latch_frame;  // CYCLE_NONE while not settled for the current frame
};

// Reset state for the given video standard (compare 511, nothing scheduled, no bad lines).
void vic_reset(VicState& vic, bool ntsc);
void vic_catch_up(uint64_t cycle);
uint8_t vic_read(int reg, uint64_t cycle);
void vic_write(int reg, uint8_t value, uint64_t cycle);
void vic_preset(uint8_t d011, uint8_t d012, uint8_t d01a);
// Moves the bad-line read-stall window to the next one at or after `cycle`.
void badline_next(uint64_t cycle);
