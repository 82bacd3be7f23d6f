#pragma once

#include <span>
#include <string>

#include "cli/options.h"
#include "sidsynth/sid.h"

// Everything the command line can set; the defaults are the program's defaults.
struct RenderSettings {
    double rate = 22050.0;  // output samples per second
    int factor = 4;         // oversampling factor of the chips
    sampling_method method = SAMPLE_FAST;
    bool fine = false;           // coarse and fine byte pair per sample
    bool s16 = false;            // signed 16-bit samples; wins over `fine`
    bool stereo = false;         // interleaved left and right samples
    bool flush_on_gaps = false;  // flush after each gap of FLUSH_GAP_CYCLES or more
    std::string model_override;  // empty: the stream header decides
    double gain = 1.0;
    unsigned mute_mask = 0;    // bit 0 mutes voice 1, bit 1 voice 2, bit 2 voice 3
    bool no_ring_out = false;  // end at the end marker, without the half second after it
    std::string fade;          // seconds of fade-out as given; empty: none
    std::string output_path;   // audio file to write; empty: raw samples to the sink
    std::string quality;       // compression level or quality as given; empty: the default
};

// What an option of the command line sets.
enum RenderOptionKind {
    RENDER_OPTION_RATE,
    RENDER_OPTION_FACTOR,
    RENDER_OPTION_FAST,
    RENDER_OPTION_INTERPOLATE,
    RENDER_OPTION_RESAMPLE,
    RENDER_OPTION_FINE,
    RENDER_OPTION_S16,
    RENDER_OPTION_STEREO,
    RENDER_OPTION_FLUSH_ON_GAPS,
    RENDER_OPTION_MODEL,
    RENDER_OPTION_GAIN,
    RENDER_OPTION_MUTE,
    RENDER_OPTION_NO_RING_OUT,
    RENDER_OPTION_FADE,
    RENDER_OPTION_OUTPUT,
    RENDER_OPTION_QUALITY,
};

// Every option that sonaro accepts; the `id` of each row is its RenderOptionKind.
std::span<const CliOption> sonaro_option_names();

// The usage text that --help shows.
extern const char* const SONARO_USAGE;

// Applies the arguments left to right, later ones overriding earlier ones. On CLI_USAGE
// `bad_argument` is the argument that stopped the parsing (an unknown one, or an option whose
// argument is missing); --help and --version stop it as well.
CliOutcome parse_options(int argc, const char* const* argv, RenderSettings& settings, std::string& bad_argument);
