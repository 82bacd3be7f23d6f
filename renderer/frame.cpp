// sonaro's frame: options, stream header, chip set-up, the replay and every message and exit
// status; decoding the stream and rendering the samples are left to header and render.
#include "renderer/frame.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "renderer/output.h"

namespace {

constexpr unsigned ALL_VOICES = 0x0F;            // voices 1-3 and the external audio input
constexpr double PASS_FREQUENCY_DEFAULT = -1.0;  // the engine picks its own pass band
constexpr double FILTER_SCALE = 0.97;

bool positive_and_finite(double value) { return value > 0.0 && std::isfinite(value); }

// No clock outside this range drives a SID; beyond it the engine would run for ever, one way
// (billions of cycles per second of sound) or the other (ever more samples per cycle).
constexpr double CLOCK_MIN = 1.0e5;
constexpr double CLOCK_MAX = 1.0e8;

bool plausible_clock(double clock) { return clock >= CLOCK_MIN && clock <= CLOCK_MAX; }  // false for NaN

void report_read_error(std::FILE* err) { std::fprintf(err, "sonaro: %s\n", std::strerror(errno != 0 ? errno : EIO)); }

// Writes the usage text or the version where the samples would go; the status after it.
int show(SampleSink sink, const std::string& text, std::FILE* err) {
    errno = 0;
    if (sink.write(sink.context, text.data(), 1, text.size()) == text.size() && sink.flush(sink.context)) {
        return SONARO_EXIT_OK;
    }
    const int error = errno != 0 ? errno : EIO;
    if (error == EPIPE) return SONARO_EXIT_OK;
    std::fprintf(err, "sonaro: Schreibfehler: %s\n", std::strerror(error));
    return SONARO_EXIT_FAILURE;
}

}  // namespace

bool setup_chips(SID* chips, const StreamInfo& info, const RenderSettings& settings) {
    for (int c = 0; c < info.chip_count; ++c) {
        SID& chip = chips[c];
        chip.set_chip_model(info.is_8580 ? MOS8580 : MOS6581);
        chip.enable_filter(true);
        chip.enable_external_filter(true);
        chip.set_voice_mask(ALL_VOICES ^ settings.mute_mask);
        if (!chip.set_sampling_parameters(info.clock, settings.method, settings.rate * settings.factor,
                                          PASS_FREQUENCY_DEFAULT, FILTER_SCALE)) {
            return false;
        }
    }
    return true;
}

int sonaro_run(int argc, const char* const* argv, std::FILE* in, SampleSink sink, std::FILE* err) {
    RenderSettings settings;
    std::string bad_argument;
    switch (parse_options(argc, argv, settings, bad_argument)) {
        case CLI_USAGE:
            std::fprintf(err, "sonaro: unbekannt: %s\n", bad_argument.c_str());
            return SONARO_EXIT_UNKNOWN_ARGUMENT;
        case CLI_HELP: return show(sink, SONARO_USAGE, err);
        case CLI_VERSION: return show(sink, version_line("sonaro"), err);
        case CLI_RUN: break;
    }
    Output output;
    if (!output_check(output, settings, err)) return SONARO_EXIT_FAILURE;

    std::string header;
    errno = 0;
    switch (read_stream_header(in, header)) {
        case HEADER_OK: break;
        case HEADER_SHORT:
            // Input that ends early stays silent; input that cannot be read says why.
            if (std::ferror(in)) report_read_error(err);
            return SONARO_EXIT_FAILURE;
        case HEADER_NOT_SJE: std::fprintf(err, "sonaro: kein SJE-Strom\n"); return SONARO_EXIT_FAILURE;
    }
    const StreamInfo info = parse_header(header, settings.model_override);

    if (settings.factor < 1 || settings.factor > MAX_FACTOR) {
        std::fprintf(err, "sonaro: Faktor %d geht nicht\n", settings.factor);
        return SONARO_EXIT_FAILURE;
    }
    SID chips[MAX_CHIPS];
    const bool rate_usable = positive_and_finite(settings.rate) && positive_and_finite(settings.rate * settings.factor);
    if (rate_usable && !plausible_clock(info.clock)) {
        std::fprintf(err, "sonaro: Taktrate %g geht nicht\n", info.clock);
        return SONARO_EXIT_FAILURE;
    }
    // Samples faster than the chips' clock carry nothing new; far beyond it the engine makes no
    // progress per sample at all.
    const bool within_clock = settings.rate * settings.factor <= info.clock;
    if (!rate_usable || !within_clock || !setup_chips(chips, info, settings)) {
        std::fprintf(err, "sonaro: Abtastrate %g geht nicht\n", settings.rate);
        return SONARO_EXIT_FAILURE;
    }

    if (!output_open(output, settings, header, info, sink, err)) return SONARO_EXIT_FAILURE;

    // Large buffers: kept off the stack.
    const auto renderer = std::make_unique<Renderer>();
    renderer_init(*renderer, settings, info.chip_count, output.sink);
    const std::uint64_t tail = settings.no_ring_out ? 0 : tail_cycles(info.clock);
    const bool played = play_stream(*renderer, chips, in, settings.flush_on_gaps, tail) == STREAM_DONE;
    if (played && std::ferror(in)) {
        // The stream broke off: what was rendered is no whole song.
        report_read_error(err);
        output_discard(output);
        return SONARO_EXIT_FAILURE;
    }
    int write_error = renderer->write_error;
    switch (output_finish(output, played, write_error, err)) {
        case OUTPUT_DONE: return SONARO_EXIT_OK;
        case OUTPUT_REPORTED: return SONARO_EXIT_FAILURE;
        case OUTPUT_WRITE_FAILED: break;
    }
    // A reader that went away ends the program quietly, as the default broken-pipe signal
    // would have done had it not been ignored by whoever started us.
    if (write_error == EPIPE) return SONARO_EXIT_OK;
    std::fprintf(err, "sonaro: Schreibfehler: %s\n", std::strerror(write_error));
    return SONARO_EXIT_FAILURE;
}
