#pragma once
#include <cstdint>

// Entries into the CPU core for tests and benchmarks. The program itself calls cpu_run only;
// this runs the same instruction code, instantiated with an observer.

enum BusCycleKind : uint8_t { BUS_CYCLE_READ, BUS_CYCLE_WRITE, BUS_CYCLE_INTERNAL };

// Which path an access took: a page-table entry, the slow bus path, plain zero-page or stack RAM,
// or the processor port.
enum BusCyclePath : uint8_t { PATH_PAGE, PATH_BUS, PATH_ZERO_PAGE, PATH_STACK, PATH_PORT, PATH_NONE };

struct BusCycle {
    uint64_t cycle;  // the cycle of the access, after any read stall
    uint16_t address;
    uint8_t value;
    BusCycleKind kind;
    BusCyclePath path;
};

using BusProbe = void (*)(const BusCycle& access);

// cpu_run that reports every cycle it spends, internal ones included, to `probe`, in order.
int cpu_run_probed(uint64_t limit, BusProbe probe);
