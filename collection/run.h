#pragma once
// The collection run: checks the command line and the hosts, plans (plan.h), starts GNU
// parallel with one job per song (job.h), shows the progress, records what was rendered and
// sums up. The program frame is kolekto_main.

#include <cstddef>
#include <string>

// Progress in a log: one line each time this many percent more of the songs are done.
constexpr int PROGRESS_STEP_PERCENT = 5;

// "H:MM:SS" (or "M:SS" under an hour) for the time left.
std::string format_duration(double seconds);

// What the summary counts.
struct RunCounts {
    std::size_t rendered = 0;
    std::size_t already_there = 0;
    std::size_t basic = 0;
    std::size_t failed = 0;  // songs, and tunes that could not be read
    std::size_t silent = 0;  // among the rendered
};
std::string summary_line(const RunCounts& counts);

int kolekto_main(int argc, char** argv);
