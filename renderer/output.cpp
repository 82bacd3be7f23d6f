/*
 * Builds the chain of sinks that the renderer writes into and takes it down at the end.
 * output_check comes first and settles format, quality and fade length; output_open then builds
 * from the far end, raw sink or file first and the fade in front. output_finish or output_discard
 * ends the run. The Output must stay at its address once opened, because the fade's sink points
 * into it.
 */
#include "renderer/output.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The fade holds its frames in memory; beyond this a mistyped value would rather fail at once.
constexpr double FADE_BYTES_MAX = 1073741824.0;  // 1 GiB

bool writes_file(const Output& output) { return output.format != nullptr; }

}  // namespace

bool output_check(Output& output, RenderSettings& settings, std::FILE* err) {
    if (!settings.fade.empty() && !parse_fade_seconds(settings.fade, output.fade_seconds)) {
        std::fprintf(err, "sonaro: Ausblendzeit %s geht nicht\n", settings.fade.c_str());
        return false;
    }
    if (settings.output_path.empty()) {
        if (!settings.quality.empty()) {
            std::fprintf(err, "sonaro: --qualitaet geht nur mit -o\n");
            return false;
        }
        return true;
    }
    const char* path = settings.output_path.c_str();
    if (settings.fine) {
        std::fprintf(err, "sonaro: --fein geht nur ohne -o\n");
        return false;
    }
    output.format = audio_format_for(settings.output_path);
    if (output.format == nullptr) {
        std::fprintf(err, "sonaro: %s: unbekannte Endung (.wav, .flac, .ogg, .opus oder .mp3)\n", path);
        return false;
    }
    if (!parse_quality(settings.quality, *output.format, output.quality)) {
        std::fprintf(err, "sonaro: %s: Qualität %s geht nicht (0 bis %d)\n", path, settings.quality.c_str(),
                     output.format->lossless ? QUALITY_MAX_LOSSLESS : QUALITY_MAX_LOSSY);
        return false;
    }
    // A rate no chip can render is the program's own check, later.
    if (settings.rate > 0.0 && std::isfinite(settings.rate)) {
        if (const std::string problem = rate_problem(*output.format, settings.rate); !problem.empty()) {
            std::fprintf(err, "sonaro: %s: %s\n", path, problem.c_str());
            return false;
        }
    }
    // output_open and renderer_init both derive the encoding from this, so it has to be set before
    // either runs.
    settings.s16 = true;
    return true;
}

bool output_open(Output& output, const RenderSettings& settings, const std::string& header, const StreamInfo& info,
                 SampleSink raw, std::FILE* err) {
    const int channels = settings.stereo ? 2 : 1;
    // Must match the choice in renderer_init: the fade decodes the bytes that the renderer
    // encoded.
    const Encoding encoding = settings.s16 ? ENCODING_S16 : settings.fine ? ENCODING_FINE : ENCODING_S8;
    const double fade_frames = std::round(output.fade_seconds * settings.rate);
    // Tested as a double, before the cast to a size and before a file is created. At 16-bit
    // stereo, 3600 seconds need 691200000 bytes at 48000 Hz and pass; at 96000 Hz they need twice
    // that and are refused.
    if (fade_frames * static_cast<double>(sample_bytes(encoding) * channels) > FADE_BYTES_MAX) {
        std::fprintf(err, "sonaro: Ausblendzeit %s geht nicht\n", settings.fade.c_str());
        return false;
    }
    output.sink = raw;
    if (writes_file(output)) {
        std::string error;
        if (!audio_file_open(output.file, settings.output_path, *output.format, static_cast<int>(settings.rate),
                             channels, output.quality, tags_from_header(header, info.is_8580), error)) {
            std::fprintf(err, "sonaro: %s: %s\n", settings.output_path.c_str(), error.c_str());
            return false;
        }
        output.sink = audio_file_sink(output.file);
    }
    // A fade that rounds to no frame is left out; fade.frames then stays 0, which output_finish
    // takes as no fade.
    if (fade_frames >= 1.0) {
        fade_init(output.fade, output.sink, encoding, channels, static_cast<std::size_t>(fade_frames));
        output.sink = fade_sink(output.fade);
    }
    return true;
}

OutputEnd output_finish(Output& output, bool played, int& write_error, std::FILE* err) {
    // Runs before the file is closed, since the held frames still have to go into it. After a
    // failed write the tail is not attempted.
    if (played && output.fade.frames > 0 && !fade_finish(output.fade)) {
        played = false;
        write_error = errno != 0 ? errno : EIO;
    }
    // The raw sink's error is left to the caller, which keeps quiet about a broken pipe.
    if (!writes_file(output)) return played ? OUTPUT_DONE : OUTPUT_WRITE_FAILED;
    std::string error;
    if (played && audio_file_close(output.file, error)) return OUTPUT_DONE;
    if (!played) {
        audio_file_discard(output.file);
        error = std::strerror(write_error);
    }
    std::fprintf(err, "sonaro: %s: %s\n", output.file.path.c_str(), error.c_str());
    return OUTPUT_REPORTED;
}

void output_discard(Output& output) {
    // Frames still held by the fade are dropped; what a raw sink has already taken stays written.
    if (writes_file(output)) audio_file_discard(output.file);
}
