#pragma once
#include <cstdint>

// Cycle time: CPU clock cycles since the emulated machine was reset.
// All ones stands for "none" / "never" and compares above every real cycle.
constexpr uint64_t CYCLE_NONE = ~uint64_t{0};

constexpr uint32_t PAL_CLOCK_HZ = 985248;
constexpr uint32_t NTSC_CLOCK_HZ = 1022727;
