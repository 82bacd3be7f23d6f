#pragma once

// Where the rendered samples go: the given sink (standard output in the program) or an audio
// file, with the fade-out between when asked for. Messages name the file; the program frame
// chooses the exit status.

#include <cstdio>
#include <string>

#include "renderer/audio_file.h"
#include "renderer/fade.h"
#include "renderer/header.h"
#include "renderer/options.h"

struct Output {
    const AudioFormat* format = nullptr;  // set when writing a file
    int quality = QUALITY_DEFAULT;
    double fade_seconds = 0.0;
    AudioFile file;
    FadeTail fade;
    SampleSink sink;  // what the renderer writes into
};

// Checks the output options before any input is read; a file implies 16-bit samples. Returns
// false after a message.
bool output_check(Output& output, RenderSettings& settings, std::FILE* err);

// Creates the file with the header's tags, or takes `raw`, and puts the fade before it.
// Returns false after a message. `settings` have passed the program's own checks.
bool output_open(Output& output, const RenderSettings& settings, const std::string& header, const StreamInfo& info,
                 SampleSink raw, std::FILE* err);

enum OutputEnd {
    OUTPUT_DONE,          // all written (and the file complete under its name)
    OUTPUT_REPORTED,      // the file failed and is gone; the message is out
    OUTPUT_WRITE_FAILED,  // writing to the raw sink failed with `write_error`, not yet reported
};

// After the stream: writes the faded tail, then completes the file, or removes it when
// something failed. `played`: the renderer wrote all it had, else `write_error` says why.
OutputEnd output_finish(Output& output, bool played, int& write_error, std::FILE* err);

// After the input failed: removes the file being written, if any.
void output_discard(Output& output);
