#include "renderer/options.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kVoiceBits = 0x07;  // one mute bit per voice, three voices per chip

// The C library's atoi: a decimal prefix, 0 when there is none. Written through strtol so
// that an out-of-range argument is not undefined behaviour.
int read_int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

OptionsStatus parse_options(int argc, const char* const* argv, RenderSettings& settings,
                            std::string& bad_argument) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };

        if (is("--fast") || is("--interp") || is("--resample")) {
            settings.method = is("--fast") ? SAMPLE_FAST : is("--interp") ? SAMPLE_INTERPOLATE : SAMPLE_RESAMPLE;
            settings.factor = 1;
        } else if (is("--fein")) {
            settings.fine = true;
        } else if (is("--s16")) {
            settings.s16 = true;
        } else if (is("--stereo")) {
            settings.stereo = true;
        } else if (is("--sofort")) {
            settings.flush_on_gaps = true;
        } else if ((is("-r") || is("--ueber") || is("--modell") || is("--verstaerkung") || is("--stumm")) &&
                   has_value) {
            const char* value = argv[++i];
            if (is("-r")) {
                settings.rate = std::strtod(value, nullptr);
            } else if (is("--ueber")) {
                settings.factor = read_int(value);
            } else if (is("--modell")) {
                settings.model_override = value;
            } else if (is("--verstaerkung")) {
                settings.gain = std::strtod(value, nullptr);
            } else {
                settings.mute_mask = static_cast<unsigned>(read_int(value)) & kVoiceBits;
            }
        } else {
            bad_argument = arg;
            return OPTIONS_UNKNOWN;
        }
    }
    return OPTIONS_OK;
}
