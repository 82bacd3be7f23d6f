// pavimo's frame: the command line, the checks of each mode, the order of the steps and every
// message and exit status; reading, scaling, quantising and writing pictures are left to
// their own units.
#include "imageconv/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "imageconv/bmp.h"
#include "imageconv/downscale.h"
#include "imageconv/image_io.h"
#include "imageconv/palette.h"

namespace {

constexpr int POSITIONAL_WORDS = 3;  // mode, source, target

constexpr const char* USAGE =
    "pavimo bmp QUELLE ZIEL.BMP --erste E --farben N --breite B --hoehe H [--fest 1]\n"
    "pavimo png|jpg QUELLE ZIEL [--qualitaet 90]\n"
    "pavimo ppm QUELLE ZIEL.PPM --breite B --hoehe H\n";

// Each option's id is the index of the setting it fills in OPTION_FIELDS.
enum PavimoOption { OPTION_FIRST, OPTION_COLOURS, OPTION_WIDTH, OPTION_HEIGHT, OPTION_FIXED, OPTION_QUALITY };

constexpr int Settings::*const OPTION_FIELDS[] = {
    &Settings::first_index, &Settings::colours, &Settings::box_width,
    &Settings::box_height,  &Settings::fixed,   &Settings::quality,
};

constexpr CliOption OPTIONS[] = {
    {{"--erste", nullptr}, true, OPTION_FIRST},  {{"--farben", nullptr}, true, OPTION_COLOURS},
    {{"--breite", nullptr}, true, OPTION_WIDTH}, {{"--hoehe", nullptr}, true, OPTION_HEIGHT},
    {{"--fest", nullptr}, true, OPTION_FIXED},   {{"--qualitaet", nullptr}, true, OPTION_QUALITY},
};
static_assert(std::size(OPTIONS) == std::size(OPTION_FIELDS));

constexpr ModeName MODES[] = {{"bmp", MODE_BMP}, {"ppm", MODE_PPM}, {"png", MODE_PNG}, {"jpg", MODE_JPG}};

const char* status_message(ConvertStatus status) {
    switch (status) {
        case CONVERT_BAD_ARGUMENTS: return "BAD ARGUMENTS";
        case CONVERT_CANNOT_READ: return "CANNOT READ IMAGE";
        case CONVERT_CANNOT_WRITE: return "CANNOT WRITE FILE";
        case CONVERT_OUT_OF_MEMORY: return "OUT OF MEMORY";
        case CONVERT_OK: break;
    }
    return "";
}

// The palette's width in slots: the fixed set always takes 16.
int64_t palette_span(const Settings& settings) { return settings.fixed != 0 ? FIXED_PALETTE_SIZE : settings.colours; }

// Fits the picture into the box; a picture that already fits stays as it is.
ConvertStatus fit_image(RgbImage& image, const Settings& settings) {
    const BoxSize size = fit_to_box(image.width, image.height, settings.box_width, settings.box_height);
    if (size.width == image.width && size.height == image.height) return CONVERT_OK;
    RgbImage scaled;
    const ConvertStatus status = downscale_box(image, size.width, size.height, scaled);
    if (status != CONVERT_OK) return status;
    image = std::move(scaled);
    return CONVERT_OK;
}

}  // namespace

ConvertStatus convert_picture(Mode mode, const char* source, const char* target, const Settings& settings, int& width,
                              int& height) {
    RgbImage image;
    ConvertStatus status = load_image(source, image, settings.decode_limit);
    if (status != CONVERT_OK) return status;
    if (mode == MODE_PNG || mode == MODE_JPG) {
        width = image.width;
        height = image.height;
        return mode == MODE_PNG ? write_png(target, image) : write_jpg(target, image, settings.quality);
    }
    status = fit_image(image, settings);
    if (status != CONVERT_OK) return status;
    width = image.width;
    height = image.height;
    if (mode == MODE_PPM) return write_ppm(target, image);

    IndexedImage indexed;
    status = quantise_image(image, settings.first_index, settings.colours, settings.fixed != 0, indexed);
    if (status != CONVERT_OK) return status;
    image.pixels.reset();
    return write_bmp(target, indexed);
}

namespace {

int usage() {
    std::fputs(USAGE, stderr);
    return PAVIMO_EXIT_FAILED;
}

// The status after the usage text, the version or the size line went to standard output.
int shown(int error) {
    if (error == 0) return PAVIMO_EXIT_OK;
    std::fprintf(stderr, "%s\n", status_message(CONVERT_CANNOT_WRITE));
    return PAVIMO_EXIT_FAILED;
}

}  // namespace

std::span<const CliOption> pavimo_option_names() { return OPTIONS; }

std::span<const ModeName> pavimo_mode_names() { return MODES; }

int32_t parse_option_value(const char* text) {
    // long is 64 bits here, so clamping it gives the 32-bit saturation even
    // where strtol itself does not saturate.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

CliOutcome parse_options(int count, const char* const* words, Settings& settings) {
    CliReader reader{count, words, 0};
    for (CliArgument arg = cli_next(reader, OPTIONS); arg.kind != CLI_ARG_END; arg = cli_next(reader, OPTIONS)) {
        switch (arg.kind) {
            case CLI_ARG_HELP: return CLI_HELP;
            case CLI_ARG_VERSION: return CLI_VERSION;
            case CLI_ARG_OPTION: settings.*OPTION_FIELDS[arg.id] = parse_option_value(arg.value); break;
            case CLI_ARG_WORD:
            case CLI_ARG_UNKNOWN:
            case CLI_ARG_END: return CLI_USAGE;
        }
    }
    settings.quality = std::clamp(settings.quality, JPEG_QUALITY_MIN, JPEG_QUALITY_MAX);
    return CLI_RUN;
}

uint64_t decode_limit_from(const char* mebibytes) {
    constexpr int MEBIBYTE_SHIFT = 20;
    if (mebibytes == nullptr || *mebibytes < '0' || *mebibytes > '9') return DECODE_LIMIT_DEFAULT;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(mebibytes, &end, 10);
    if (*end != '\0' || errno == ERANGE || value == 0) return DECODE_LIMIT_DEFAULT;
    return value > (UINT64_MAX >> MEBIBYTE_SHIFT) ? UINT64_MAX : static_cast<uint64_t>(value) << MEBIBYTE_SHIFT;
}

Mode parse_mode(const char* word) {
    for (const ModeName& m : MODES) {
        if (std::strcmp(m.word, word) == 0) return m.mode;
    }
    return MODE_UNKNOWN;
}

bool mode_arguments_valid(Mode mode, const Settings& settings) {
    const bool box_ok = settings.box_width >= 1 && settings.box_height >= 1;
    switch (mode) {
        case MODE_PPM: return box_ok;
        case MODE_BMP: {
            // 64-bit sum: first index and colours may each be near INT32_MAX.
            const int64_t span = palette_span(settings);
            return box_ok && settings.first_index >= 0 && span >= 1 &&
                   static_cast<int64_t>(settings.first_index) + span <= PALETTE_SLOTS;
        }
        case MODE_PNG:
        case MODE_JPG: return true;
        case MODE_UNKNOWN: break;
    }
    return false;
}

int pavimo_main(int argc, const char* const* argv) {
    // Mode, source and target come first and are taken by position, so a picture may be named
    // "-x.png" as it is; --help and --version stand in the mode's place, and a "--" before or
    // among the three is dropped without ending the options after them.
    CliReader reader{argc, argv};
    const char* words[POSITIONAL_WORDS] = {};
    for (const char*& word : words) {
        const CliArgument arg = cli_next(reader, {});
        if (arg.kind == CLI_ARG_END) return usage();
        if (&word == &words[0] && arg.kind == CLI_ARG_HELP) return shown(write_text(stdout, USAGE));
        if (&word == &words[0] && arg.kind == CLI_ARG_VERSION) return shown(write_version(stdout, "pavimo"));
        word = arg.text;
    }
    Settings settings;
    settings.decode_limit = decode_limit_from(std::getenv(DECODE_LIMIT_ENVIRONMENT));
    switch (parse_options(argc - reader.next, argv + reader.next, settings)) {
        case CLI_USAGE: return usage();
        case CLI_HELP: return shown(write_text(stdout, USAGE));
        case CLI_VERSION: return shown(write_version(stdout, "pavimo"));
        case CLI_RUN: break;
    }
    const Mode mode = parse_mode(words[0]);
    if (mode == MODE_UNKNOWN) return usage();
    ConvertStatus status = CONVERT_BAD_ARGUMENTS;
    int width = 0;
    int height = 0;
    if (mode_arguments_valid(mode, settings))
        status = convert_picture(mode, words[1], words[2], settings, width, height);
    if (status != CONVERT_OK) {
        std::fprintf(stderr, "%s\n", status_message(status));
        return PAVIMO_EXIT_FAILED;
    }
    // Scripts read the size from this line: losing it is a failure.
    const std::string size_line = std::to_string(width) + " " + std::to_string(height) + "\n";
    return shown(write_text(stdout, size_line.c_str()));
}
