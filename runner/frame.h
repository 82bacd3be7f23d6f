#pragma once
#include <cstdint>

#include "runner/driver.h"
#include "runner/options.h"

// Why a tune run stopped before playing; the program frame turns each into its message.
enum TuneRunFailure {
    TUNE_RUN_DONE,       // the run (or the information record) went through
    TUNE_RUN_USAGE,      // a choice the command line does not allow
    TUNE_RUN_REJECTED,   // not a tune: `message` tells why
    TUNE_RUN_NO_SONG,    // `song` is not among 1 to `songs`
    TUNE_RUN_NO_OUTPUT,  // the -o file did not open: `error` is the errno
};

struct TuneRunReport {
    TuneRunFailure failure = TUNE_RUN_DONE;
    const char* message = nullptr;
    int32_t song = 0;
    int32_t songs = 0;
    int error = 0;
    bool played = false;  // the song ran: `outcome` holds what the driver reported
    DriverOutcome outcome{};
    uint32_t cycles_per_second = 0;
};

// Reads a number the way the command line writes them: "$" hexadecimal, else strtoul with the
// base from the prefix. Returns false unless the whole argument is used.
bool parse_number(const char* text, unsigned long* value);
// Reads seconds for -t and --ab: a whole decimal number within 0 to 1000000.
bool parse_seconds(const char* text, double* value);
// Fills options from the arguments; returns false on a command-line error.
bool parse_options(int argc, char** argv, RunnerOptions& options);
// True unless --model names something other than 6581 or 8580.
bool model_choice_valid(const RunnerOptions& options);
// The tune mode after the file is read: loads the tune image, settles the run, writes the
// stream (or the information record) and plays the song. Prints nothing itself and resets
// every piece of program-wide state it uses, so runs in one process do not depend on each
// other. Returns the exit status; write errors still go to the frame's handler.
int run_tune_image(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TuneRunReport& report);
// The whole program: returns the exit status (some failures end the process directly).
int ravkor_main(int argc, char** argv);
