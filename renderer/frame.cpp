#include "renderer/frame.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "renderer/output.h"

namespace {

constexpr unsigned kAllVoices = 0x0F;  // voices 1-3 and the external audio input
constexpr double kPassFrequencyDefault = -1.0;  // the engine picks its own pass band
constexpr double kFilterScale = 0.97;

enum ExitStatus { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_UNKNOWN_ARGUMENT = 2 };

bool positive_and_finite(double value) { return value > 0.0 && std::isfinite(value); }

// No clock outside this range drives a SID; beyond it the engine would run for ever, one way
// (billions of cycles per second of sound) or the other (ever more samples per cycle).
constexpr double kClockMin = 1.0e5;
constexpr double kClockMax = 1.0e8;

bool plausible_clock(double clock) { return clock >= kClockMin && clock <= kClockMax; }  // false for NaN

}  // namespace

bool setup_chips(SID* chips, const StreamInfo& info, const RenderSettings& settings) {
    for (int c = 0; c < info.chip_count; ++c) {
        SID& chip = chips[c];
        chip.set_chip_model(info.is_8580 ? MOS8580 : MOS6581);
        chip.enable_filter(true);
        chip.enable_external_filter(true);
        chip.set_voice_mask(kAllVoices ^ settings.mute_mask);
        if (!chip.set_sampling_parameters(info.clock, settings.method, settings.rate * settings.factor,
                                          kPassFrequencyDefault, kFilterScale)) {
            return false;
        }
    }
    return true;
}

int sonaro_run(int argc, const char* const* argv, std::FILE* in, SampleSink sink, std::FILE* err) {
    RenderSettings settings;
    std::string bad_argument;
    if (parse_options(argc, argv, settings, bad_argument) != OPTIONS_OK) {
        std::fprintf(err, "sonaro: unbekannt: %s\n", bad_argument.c_str());
        return EXIT_UNKNOWN_ARGUMENT;
    }
    Output output;
    if (!output_check(output, settings, err)) return EXIT_REFUSED;

    std::string header;
    switch (read_stream_header(in, header)) {
        case HEADER_OK:
            break;
        case HEADER_SHORT:
            return EXIT_REFUSED;
        case HEADER_NOT_SJE:
            std::fprintf(err, "sonaro: kein SJE-Strom\n");
            return EXIT_REFUSED;
    }
    const StreamInfo info = parse_header(header, settings.model_override);

    if (settings.factor < 1 || settings.factor > kMaxFactor) {
        std::fprintf(err, "sonaro: Faktor %d geht nicht\n", settings.factor);
        return EXIT_REFUSED;
    }
    SID chips[kMaxChips];
    const bool rate_usable = positive_and_finite(settings.rate) && positive_and_finite(settings.rate * settings.factor);
    if (rate_usable && !plausible_clock(info.clock)) {
        std::fprintf(err, "sonaro: Taktrate %g geht nicht\n", info.clock);
        return EXIT_REFUSED;
    }
    if (!rate_usable || !setup_chips(chips, info, settings)) {
        std::fprintf(err, "sonaro: Abtastrate %g geht nicht\n", settings.rate);
        return EXIT_REFUSED;
    }

    if (!output_open(output, settings, header, info, sink, err)) return EXIT_REFUSED;

    // Large buffers: kept off the stack.
    const auto renderer = std::make_unique<Renderer>();
    renderer_init(*renderer, settings, info.chip_count, output.sink);
    const std::uint64_t tail = settings.no_ring_out ? 0 : tail_cycles(info.clock);
    const bool played = play_stream(*renderer, chips, in, settings.flush_on_gaps, tail) == STREAM_DONE;
    int write_error = renderer->write_error;
    switch (output_finish(output, played, write_error, err)) {
        case OUTPUT_DONE: return EXIT_DONE;
        case OUTPUT_REPORTED: return EXIT_REFUSED;
        case OUTPUT_WRITE_FAILED: break;
    }
    // A reader that went away ends the program quietly, as the default broken-pipe signal
    // would have done had it not been ignored by whoever started us.
    if (write_error == EPIPE) return EXIT_DONE;
    std::fprintf(err, "sonaro: Schreibfehler: %s\n", std::strerror(write_error));
    return EXIT_REFUSED;
}
