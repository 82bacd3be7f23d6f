#pragma once
#include <cstring>

#include "machine/memory.h"

// The chips' start state as a fresh machine has it, set up directly so that the chip
// tests drive only the chip functions, with explicit cycles.
inline void chips_reset(bool ntsc = false) {
    std::memset(&machine, 0, sizeof machine);
    std::memset(machine.sid_map, -1, sizeof machine.sid_map);
    cia_reset(machine.cia1);
    cia_reset(machine.cia2);
    vic_reset(machine.vic, ntsc);
    machine.clock_hz = ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ;
    machine.bus_value_ttl = SID_BUS_TTL_6581;
    sid_attach(0, 0xD400);
    machine.badline_start = machine.badline_end = CYCLE_NONE;
}
