#pragma once
#include <cstdint>
#include <string>

enum ClockChoice { CLOCK_NONE, CLOCK_PAL, CLOCK_NTSC };

// The parsed command line of ravkor, filled by one left-to-right pass.
struct RunnerOptions {
    std::string tune_path;
    bool has_tune_path = false;
    int32_t song = 0;  // 0 = the tune's start song
    double end_seconds = 600.0;
    double start_seconds = 0.0;
    bool start_given = false;
    std::string output_path;
    bool has_output_path = false;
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
