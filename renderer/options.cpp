// sonaro's command line: its table of options and what each one sets; the reading itself is
// the shared one of cli/.
#include "renderer/options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr unsigned VOICE_BITS = 0x07;  // one mute bit per voice, three voices per chip

// The C library's atoi: a decimal prefix, 0 when there is none. Read in 64 bits and limited to
// the range of an int, so that a value beyond it stays beyond every valid one instead of
// wrapping into it (and an out-of-range argument is no undefined behaviour).
int read_int(const char* text) {
    return static_cast<int>(std::clamp<long long>(std::strtoll(text, nullptr, 10), INT_MIN, INT_MAX));
}

// The mute bits: the low bits of the decimal prefix, as two's complement for a negative one.
unsigned read_mask(const char* text) {
    return static_cast<unsigned>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 10)) & VOICE_BITS);
}

constexpr CliOption SONARO_OPTIONS[] = {
    {{"-r", nullptr}, true, RENDER_OPTION_RATE},
    {{"--ueber", nullptr}, true, RENDER_OPTION_FACTOR},
    {{"--fast", nullptr}, false, RENDER_OPTION_FAST},
    {{"--interp", nullptr}, false, RENDER_OPTION_INTERPOLATE},
    {{"--resample", nullptr}, false, RENDER_OPTION_RESAMPLE},
    {{"--fein", nullptr}, false, RENDER_OPTION_FINE},
    {{"--s16", nullptr}, false, RENDER_OPTION_S16},
    {{"--stereo", nullptr}, false, RENDER_OPTION_STEREO},
    {{"--sofort", nullptr}, false, RENDER_OPTION_FLUSH_ON_GAPS},
    // ravkor spells it the English way; either works in both programs.
    {{"--modell", "--model"}, true, RENDER_OPTION_MODEL},
    {{"--verstaerkung", nullptr}, true, RENDER_OPTION_GAIN},
    {{"--stumm", nullptr}, true, RENDER_OPTION_MUTE},
    {{"--ohne-nachklang", nullptr}, false, RENDER_OPTION_NO_RING_OUT},
    {{"--ausblenden", nullptr}, true, RENDER_OPTION_FADE},
    {{"-o", nullptr}, true, RENDER_OPTION_OUTPUT},
    {{"--qualitaet", nullptr}, true, RENDER_OPTION_QUALITY},
};

// A sampling method switches the oversampling off; a later --ueber switches it on again.
void choose_method(RenderSettings& settings, sampling_method method) {
    settings.method = method;
    settings.factor = 1;
}

void apply_option(RenderOptionKind kind, const char* value, RenderSettings& settings) {
    switch (kind) {
        case RENDER_OPTION_RATE: settings.rate = std::strtod(value, nullptr); return;
        case RENDER_OPTION_FACTOR: settings.factor = read_int(value); return;
        case RENDER_OPTION_FAST: choose_method(settings, SAMPLE_FAST); return;
        case RENDER_OPTION_INTERPOLATE: choose_method(settings, SAMPLE_INTERPOLATE); return;
        case RENDER_OPTION_RESAMPLE: choose_method(settings, SAMPLE_RESAMPLE); return;
        case RENDER_OPTION_FINE: settings.fine = true; return;
        case RENDER_OPTION_S16: settings.s16 = true; return;
        case RENDER_OPTION_STEREO: settings.stereo = true; return;
        case RENDER_OPTION_FLUSH_ON_GAPS: settings.flush_on_gaps = true; return;
        case RENDER_OPTION_MODEL: settings.model_override = value; return;
        case RENDER_OPTION_GAIN: settings.gain = std::strtod(value, nullptr); return;
        case RENDER_OPTION_MUTE: settings.mute_mask = read_mask(value); return;
        case RENDER_OPTION_NO_RING_OUT: settings.no_ring_out = true; return;
        // Checked where they are used, so that a message can name the text as given.
        case RENDER_OPTION_FADE: settings.fade = value; return;
        case RENDER_OPTION_OUTPUT: settings.output_path = value; return;
        case RENDER_OPTION_QUALITY: settings.quality = value; return;
    }
}

}  // namespace

const char* const SONARO_USAGE =
    "Aufruf: sonaro [-r RATE] [--ueber FAKTOR] [--fast|--interp|--resample] [--fein|--s16]\n"
    "               [--stereo] [--sofort] [--modell 6581|8580] [--verstaerkung V] [--stumm MASKE]\n"
    "               < EIN.sje > AUS.raw\n"
    "       sonaro [Optionen] [--ohne-nachklang] [--ausblenden SEK] [-o DATEI [--qualitaet N]] < EIN.sje\n";

std::span<const CliOption> sonaro_option_names() { return SONARO_OPTIONS; }

CliOutcome parse_options(int argc, const char* const* argv, RenderSettings& settings, std::string& bad_argument) {
    CliReader reader{argc, argv};
    for (CliArgument arg = cli_next(reader, SONARO_OPTIONS); arg.kind != CLI_ARG_END;
         arg = cli_next(reader, SONARO_OPTIONS)) {
        switch (arg.kind) {
            case CLI_ARG_HELP: return CLI_HELP;
            case CLI_ARG_VERSION: return CLI_VERSION;
            case CLI_ARG_OPTION: apply_option(static_cast<RenderOptionKind>(arg.id), arg.value, settings); break;
            case CLI_ARG_WORD:  // sonaro takes no file names
            case CLI_ARG_UNKNOWN:
            case CLI_ARG_END: bad_argument = arg.text; return CLI_USAGE;
        }
    }
    return CLI_RUN;
}
