#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "cli/options.h"

enum ClockChoice { CLOCK_NONE, CLOCK_PAL, CLOCK_NTSC };

// Longest run and latest start that -t and --ab take, and longest length read from a database.
constexpr double MAX_SECONDS = 1000000.0;
// Names the song-length database when --laengen is not given.
constexpr const char* LENGTHS_ENVIRONMENT = "RAVKOR_LAENGEN";

// The parsed command line of ravkor, filled by one left-to-right pass.
struct RunnerOptions {
    std::string tune_path;
    bool has_tune_path = false;
    int64_t song = 0;  // 0 = the tune's start song; beyond 32 bits it is no song of any tune
    double end_seconds = 600.0;
    bool end_given = false;
    double start_seconds = 0.0;
    bool start_given = false;
    std::string output_path;
    bool has_output_path = false;
    std::string lengths_path;  // song-length database
    bool has_lengths_path = false;
    std::string model_choice;
    bool has_model_choice = false;
    ClockChoice clock_choice = CLOCK_NONE;
    bool text_mode = false;
    bool info_only = false;
    bool print_stats = false;
    uint32_t trace_count = 0;
    std::string cputest_path;
    bool has_cputest_path = false;
    uint16_t test_load_address = 0x0000;
    uint16_t test_start_address = 0x0400;
    bool has_success_address = false;
    uint16_t success_address = 0;
    bool has_error_byte_address = false;
    uint16_t error_byte_address = 0;
};

// What an option of the command line sets.
enum RunnerOptionKind {
    OPTION_SONG,
    OPTION_END_SECONDS,
    OPTION_START_SECONDS,
    OPTION_OUTPUT,
    OPTION_LENGTHS,
    OPTION_MODEL,
    OPTION_PAL,
    OPTION_NTSC,
    OPTION_TEXT,
    OPTION_INFO,
    OPTION_STAT,
    OPTION_TRACE,
    OPTION_CPUTEST,
    OPTION_LOAD_ADDRESS,
    OPTION_START_ADDRESS,
    OPTION_SUCCESS_ADDRESS,
    OPTION_ERROR_BYTE_ADDRESS,
};

// Every option that ravkor accepts, the ones its usage text leaves out included; the `id` of
// each row is its RunnerOptionKind.
std::span<const CliOption> ravkor_option_names();

// Reads a number the way the command line writes them: "$" hexadecimal, else strtoull with the
// base from the prefix (a "-" negates modulo 2^64, as strtoul does). Returns false unless the
// whole argument is used, and for a number beyond 64 bits.
bool parse_number(const char* text, uint64_t* value);
// The same notation read as signed (strtoll): beyond 64 bits it saturates, so that a song out
// of every range stays out of range.
bool parse_signed_number(const char* text, int64_t* value);
// Reads seconds for -t and --ab: a whole decimal number within 0 to 1000000.
bool parse_seconds(const char* text, double* value);
// Fills options from the arguments, left to right; CLI_USAGE on a command-line error.
CliOutcome parse_options(int argc, const char* const* argv, RunnerOptions& options);
