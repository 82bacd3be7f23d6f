#include "imageconv/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageconv/bmp.h"
#include "imageconv/downscale.h"
#include "imageconv/image_io.h"
#include "imageconv/palette.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int POSITIONAL_WORDS = 3;  // mode, source, target

constexpr const char* USAGE =
    "pavimo bmp QUELLE ZIEL.BMP --erste E --farben N --breite B --hoehe H [--fest 1]\n"
    "pavimo png|jpg QUELLE ZIEL [--qualitaet 90]\n"
    "pavimo ppm QUELLE ZIEL.PPM --breite B --hoehe H\n";

constexpr OptionName OPTIONS[] = {
    {"--erste", &Settings::first_index}, {"--farben", &Settings::colours}, {"--breite", &Settings::box_width},
    {"--hoehe", &Settings::box_height},  {"--fest", &Settings::fixed},     {"--qualitaet", &Settings::quality},
};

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
int64_t palette_span(const Settings& settings) {
    return settings.fixed != 0 ? FIXED_PALETTE_SIZE : settings.colours;
}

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

ConvertStatus convert_picture(Mode mode, const char* source, const char* target, const Settings& settings,
                              int& width, int& height) {
    RgbImage image;
    ConvertStatus status = load_image(source, image);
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
    return EXIT_FAILED;
}

}  // namespace

std::span<const OptionName> pavimo_option_names() { return OPTIONS; }

std::span<const ModeName> pavimo_mode_names() { return MODES; }

int32_t parse_option_value(const char* text) {
    // long is 64 bits here, so clamping it gives the 32-bit saturation even
    // where strtol itself does not saturate.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool parse_options(int count, const char* const* words, Settings& settings) {
    for (int i = 0; i < count; i += 2) {
        if (i + 1 >= count) return false;
        const OptionName* option =
            std::find_if(std::begin(OPTIONS), std::end(OPTIONS),
                         [&](const OptionName& o) { return std::strcmp(o.name, words[i]) == 0; });
        if (option == std::end(OPTIONS)) return false;
        settings.*(option->field) = parse_option_value(words[i + 1]);
    }
    settings.quality = std::clamp(settings.quality, JPEG_QUALITY_MIN, JPEG_QUALITY_MAX);
    return true;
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
    if (argc - 1 < POSITIONAL_WORDS) return usage();
    Settings settings;
    if (!parse_options(argc - 1 - POSITIONAL_WORDS, argv + 1 + POSITIONAL_WORDS, settings)) return usage();
    const Mode mode = parse_mode(argv[1]);
    if (mode == MODE_UNKNOWN) return usage();
    ConvertStatus status = CONVERT_BAD_ARGUMENTS;
    int width = 0;
    int height = 0;
    if (mode_arguments_valid(mode, settings)) status = convert_picture(mode, argv[2], argv[3], settings, width, height);
    if (status != CONVERT_OK) {
        std::fprintf(stderr, "%s\n", status_message(status));
        return EXIT_FAILED;
    }
    std::printf("%d %d\n", width, height);
    return EXIT_OK;
}
