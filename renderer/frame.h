#pragma once

#include <cstdio>

#include "renderer/header.h"
#include "renderer/options.h"
#include "renderer/render.h"

// sonaro's exit statuses.
enum SonaroExitStatus {
    SONARO_EXIT_OK = 0,                // rendered to the end, or the reader went away; --help, --version
    SONARO_EXIT_FAILURE = 1,           // no stream, a rate, factor or clock refused, a read or write error
    SONARO_EXIT_UNKNOWN_ARGUMENT = 2,  // an argument that is no option, or an option without its value
};

// The whole program: options, stream header, chip set-up, events, tail. Returns the exit
// status; messages go to `err`.
int sonaro_run(int argc, const char* const* argv, std::FILE* in, SampleSink sink, std::FILE* err);

// The set-up calls for each of the first `info.chip_count` chips. Returns false when the
// engine refuses the sampling parameters.
bool setup_chips(SID* chips, const StreamInfo& info, const RenderSettings& settings);

// Largest oversampling factor: its filter already has 2^21 taps, beyond which memory and
// work per sample outgrow any use.
constexpr int MAX_FACTOR = 65536;
