#pragma once

// Register writes with the cycles before each, handed to a chip many at a time.

#include "c64/sid_chip.h"

typedef int cycle_count;

// A run of `delta` cycles, then a write of `value` to `reg`. Registers from $19 on are read-only
// or absent: an event for one of them only lets the time pass.
struct SidEvent {
    cycle_count delta;
    unsigned char reg;
    unsigned char value;
};

constexpr unsigned char SID_NO_WRITE = 0xFF;

// Events through a chip's clock() and write(), one at a time: the meaning of every chip's
// event run. Runs the events in order until all are done or `n` samples are stored (every
// `interleave`-th slot of `buf`). `done` counts the events whose writes were made; when the
// buffer filled first, events[done].delta holds the cycles still to run (possibly 0). A
// negative delta runs no cycles. Returns the number of samples stored.
template <class Chip>
int clock_events_in_turn(Chip& chip, SidEvent* events, int count, int& done, short* buf, int n, int interleave) {
    int stored = 0;
    done = 0;
    while (done < count && stored < n) {
        SidEvent& event = events[done];
        if (event.delta < 0) event.delta = 0;
        stored += chip.clock(event.delta, buf + stored * interleave, n - stored, interleave);
        if (event.delta > 0 || stored == n) break;
        if (event.reg < SID_WRITABLE_REGISTERS) chip.write(event.reg, event.value);
        ++done;
    }
    return stored;
}
