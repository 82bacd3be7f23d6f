#pragma once

// The C64's CPU clock rates: the one home of these figures for the machine, the stream's
// information record and the sound engine. Cycle counting itself is left to machine/cycles.h.

#include <cstdint>

constexpr uint32_t PAL_CLOCK_HZ = 985248;    // 17.734475 MHz crystal / 18
constexpr uint32_t NTSC_CLOCK_HZ = 1022727;  // 14.31818 MHz crystal / 14
