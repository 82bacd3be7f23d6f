#pragma once
#include <cstdint>

#include "runner/driver.h"
#include "runner/options.h"

// Why a tune run stopped before playing; the program frame turns each into its message.
enum TuneRunFailure {
    TUNE_RUN_DONE,        // the run (or the information record) went through
    TUNE_RUN_USAGE,       // a choice the command line does not allow
    TUNE_RUN_REJECTED,    // not a tune: `message` tells why
    TUNE_RUN_NO_SONG,     // `song` is not among 1 to `songs`
    TUNE_RUN_NO_OUTPUT,   // the -o file did not open: `error` is the errno
    TUNE_RUN_NO_LENGTHS,  // the song-length database `lengths_path` could not be read: `message` says why,
                          // else `error` is the errno
};

struct TuneRunReport {
    TuneRunFailure failure = TUNE_RUN_DONE;
    const char* message = nullptr;
    int64_t song = 0;  // as asked for, which may lie beyond 32 bits
    int32_t songs = 0;
    int error = 0;
    bool played = false;  // the song ran: `outcome` holds what the driver reported
    DriverOutcome outcome{};
    uint32_t cycles_per_second = 0;
    const char* lengths_path = nullptr;
};

// Room for the information record; the stream header holds at most one byte less of it.
constexpr uint32_t RECORD_BUFFER = 2048;

// A tune run settled before anything is written: what the stream header says and where the run ends.
struct TunePlan {
    RunSettings settings{};
    uint64_t start_cycle = 0;
    uint64_t end_cycle = 0;
    char record[RECORD_BUFFER];
    uint32_t record_length = 0;
    bool length_missing = false;  // a database was named but lacks the song: it runs for -t's default
};

// True unless --model names something other than 6581 or 8580.
bool model_choice_valid(const RunnerOptions& options);
// The tune mode after the file is read, in two steps that print nothing themselves. The first
// loads the tune image and settles the run (song, clock, model, speed, start and end, the
// record); the second writes the stream (or the information record) and plays the song,
// resetting every piece of program-wide state it uses, so runs in one process do not depend on
// each other. Each returns the exit status, 0 when the next step may follow; write errors still
// go to the frame's handler.
int plan_tune_run(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TunePlan& plan,
                  TuneRunReport& report);
int play_tune_run(const RunnerOptions& options, const TunePlan& plan, TuneRunReport& report);
// Both steps after each other.
int run_tune_image(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TuneRunReport& report);
// The whole program: returns the exit status (some failures end the process directly).
int ravkor_main(int argc, char** argv);
