#pragma once
#include <cstdint>

#include "c64/sid_chip.h"

struct SidState {
    uint8_t registers[SID_WRITABLE_REGISTERS];  // $00-$18 as last written
    uint8_t bus_value;                          // last byte written to or returned by the chip
    uint64_t bus_time;
    uint32_t accumulator;  // voice 3 phase accumulator, 24 bits
    uint32_t noise;        // voice 3 noise shift register, 23 bits
    uint64_t osc_time;
    uint8_t env_counter;  // ENV3
    uint8_t env_state;    // 0 attack, 1 decay/sustain, 2 release
    uint32_t rate_counter;
    uint64_t env_time;
};

// Capture callback for every SID register write ($00-$18), in cycle order.
using SidWriteHook = void (*)(uint64_t cycle, int chip, int reg, uint8_t value);

void sid_attach(int index, uint16_t address);
uint8_t sid_read(uint16_t address, uint64_t cycle);
void sid_write(uint16_t address, uint8_t value, uint64_t cycle);
