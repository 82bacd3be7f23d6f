#pragma once
#include <cstdint>

#include "stream/tune_info.h"

// What a song run reports for the statistics line.
struct DriverOutcome {
    uint64_t end_cycle;      // written to the stream as its end
    const char* suffix;      // "" or " - JAM"
    bool init_returned;
    uint64_t play_calls;
    uint64_t final_cycle;    // the CPU's cycle counter after the run
    int64_t cpu_start_us;    // processor time at the start of the set-up
};

// Runs the song from cycle 0 to end_cycle (or a jam) and ends the stream.
DriverOutcome run_song(const TuneHeader& header, const RunSettings& settings, uint64_t end_cycle);
// Processor time used by the process, in microseconds.
int64_t cpu_time_us();
