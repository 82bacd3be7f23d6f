#include "renderer/options.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kVoiceBits = 0x07;  // one mute bit per voice, three voices per chip

// The C library's atoi: a decimal prefix, 0 when there is none. Written through strtol so
// that an out-of-range argument is not undefined behaviour.
int read_int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

constexpr RenderOptionName kOptionNames[] = {
    {"-r", true, RENDER_OPTION_RATE},
    {"--ueber", true, RENDER_OPTION_FACTOR},
    {"--fast", false, RENDER_OPTION_FAST},
    {"--interp", false, RENDER_OPTION_INTERPOLATE},
    {"--resample", false, RENDER_OPTION_RESAMPLE},
    {"--fein", false, RENDER_OPTION_FINE},
    {"--s16", false, RENDER_OPTION_S16},
    {"--stereo", false, RENDER_OPTION_STEREO},
    {"--sofort", false, RENDER_OPTION_FLUSH_ON_GAPS},
    {"--modell", true, RENDER_OPTION_MODEL},
    {"--verstaerkung", true, RENDER_OPTION_GAIN},
    {"--stumm", true, RENDER_OPTION_MUTE},
    {"--ohne-nachklang", false, RENDER_OPTION_NO_RING_OUT},
    {"--ausblenden", true, RENDER_OPTION_FADE},
    {"-o", true, RENDER_OPTION_OUTPUT},
    {"--qualitaet", true, RENDER_OPTION_QUALITY},
};

// The option that `arg` names; one that takes a value counts only when a value follows.
const RenderOptionName* find_option(const char* arg, bool value_follows) {
    for (const RenderOptionName& option : kOptionNames) {
        if (std::strcmp(arg, option.name) == 0) return !option.takes_value || value_follows ? &option : nullptr;
    }
    return nullptr;
}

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
        case RENDER_OPTION_MUTE: settings.mute_mask = static_cast<unsigned>(read_int(value)) & kVoiceBits; return;
        case RENDER_OPTION_NO_RING_OUT: settings.no_ring_out = true; return;
        // Checked where they are used, so that a message can name the text as given.
        case RENDER_OPTION_FADE: settings.fade = value; return;
        case RENDER_OPTION_OUTPUT: settings.output_path = value; return;
        case RENDER_OPTION_QUALITY: settings.quality = value; return;
    }
}

}  // namespace

std::span<const RenderOptionName> sonaro_option_names() { return kOptionNames; }

OptionsStatus parse_options(int argc, const char* const* argv, RenderSettings& settings,
                            std::string& bad_argument) {
    for (int i = 1; i < argc; ++i) {
        const RenderOptionName* option = find_option(argv[i], i + 1 < argc);
        if (option == nullptr) {
            bad_argument = argv[i];
            return OPTIONS_UNKNOWN;
        }
        const char* value = option->takes_value ? argv[++i] : nullptr;
        apply_option(option->kind, value, settings);
    }
    return OPTIONS_OK;
}
