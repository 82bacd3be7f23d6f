#pragma once
#include <cstdint>

#include "c64/clock.h"

// Cycle time: CPU clock cycles since the emulated machine was reset.
// All ones stands for "none" / "never" and compares above every real cycle.
constexpr uint64_t CYCLE_NONE = ~uint64_t{0};
