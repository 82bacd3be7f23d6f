// pavimo's command line, mode checks and messages.
#pragma once

#include <cstdint>
#include <span>

#include "cli/options.h"
#include "imageconv/image.h"
#include "imageconv/source_check.h"

enum Mode {
    MODE_BMP,
    MODE_PPM,
    MODE_PNG,
    MODE_JPG,
    MODE_UNKNOWN,
};

struct Settings {
    int first_index = 0;                           // --erste
    int colours = 256;                             // --farben
    int box_width = 320;                           // --breite
    int box_height = 240;                          // --hoehe
    int fixed = 0;                                 // --fest
    int quality = 90;                              // --qualitaet
    uint64_t decode_limit = DECODE_LIMIT_DEFAULT;  // bytes; from the environment
};

// The decode limit that the environment's PAVIMO_SPEICHER names in MiB (a whole positive
// decimal number), else the default.
uint64_t decode_limit_from(const char* mebibytes);

struct ModeName {
    const char* word;
    Mode mode;
};

// pavimo's exit statuses.
enum PavimoExitStatus {
    PAVIMO_EXIT_OK = 0,      // the picture was written and its size printed; --help, --version
    PAVIMO_EXIT_FAILED = 1,  // a usage error, or a picture that could not be read, converted or written
};

// Every option that pavimo accepts (each takes a value), and its modes.
std::span<const CliOption> pavimo_option_names();
std::span<const ModeName> pavimo_mode_names();

constexpr int JPEG_QUALITY_MIN = 1;
constexpr int JPEG_QUALITY_MAX = 100;

// Decimal with optional sign after leading white space; no digits read as 0;
// out of 32-bit range saturates.
int32_t parse_option_value(const char* text);

// Reads `count` words as name and value pairs into settings. CLI_USAGE when a
// name lacks its value or is not one of the six options.
CliOutcome parse_options(int count, const char* const* words, Settings& settings);

Mode parse_mode(const char* word);

// The checks made before any file is read.
bool mode_arguments_valid(Mode mode, const Settings& settings);

// Loads source and writes target in the mode's way, after the mode checks passed; width and
// height are the written picture's size.
ConvertStatus convert_picture(Mode mode, const char* source, const char* target, const Settings& settings, int& width,
                              int& height);

// The whole program: returns the exit status.
int pavimo_main(int argc, const char* const* argv);
