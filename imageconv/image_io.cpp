#include "imageconv/image_io.h"

#include <cstdio>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

constexpr int RGBA_CHANNELS = 4;
constexpr int ALPHA_MAX = 255;

// Grey+alpha and RGBA files carry transparency; stb expands both to RGBA.
bool has_alpha(int file_channels) {
    return file_channels == 2 || file_channels == 4;
}

}  // namespace

void flatten_alpha_onto_black(uint8_t* pixels, uint64_t pixel_count) {
    // Packing RGB from the front of the RGBA block never overtakes the reader.
    for (uint64_t i = 0; i < pixel_count; ++i) {
        const uint8_t* in = pixels + i * RGBA_CHANNELS;
        uint8_t* out = pixels + i * RGB_CHANNELS;
        const unsigned alpha = in[3];
        const unsigned r = (in[0] * alpha + ALPHA_MAX / 2) / ALPHA_MAX;
        const unsigned g = (in[1] * alpha + ALPHA_MAX / 2) / ALPHA_MAX;
        const unsigned b = (in[2] * alpha + ALPHA_MAX / 2) / ALPHA_MAX;
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(b);
    }
}

ConvertStatus load_image(const char* path, RgbImage& image) {
    int width = 0;
    int height = 0;
    int file_channels = 0;
    if (!stbi_info(path, &width, &height, &file_channels)) return CONVERT_CANNOT_READ;
    const int wanted = has_alpha(file_channels) ? RGBA_CHANNELS : RGB_CHANNELS;
    int channels_in_file = 0;
    uint8_t* pixels = stbi_load(path, &width, &height, &channels_in_file, wanted);
    if (pixels == nullptr) return CONVERT_CANNOT_READ;
    image.width = width;
    image.height = height;
    image.pixels = Buffer<uint8_t>(pixels, stbi_image_free);
    if (wanted == RGBA_CHANNELS) {
        flatten_alpha_onto_black(pixels, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    }
    return CONVERT_OK;
}

ConvertStatus write_png(const char* path, const RgbImage& image) {
    const int stride = image.width * RGB_CHANNELS;
    if (!stbi_write_png(path, image.width, image.height, RGB_CHANNELS, image.pixels.get(), stride)) {
        return CONVERT_CANNOT_WRITE;
    }
    return CONVERT_OK;
}

ConvertStatus write_jpg(const char* path, const RgbImage& image, int quality) {
    if (!stbi_write_jpg(path, image.width, image.height, RGB_CHANNELS, image.pixels.get(), quality)) {
        return CONVERT_CANNOT_WRITE;
    }
    return CONVERT_OK;
}

ConvertStatus write_ppm(const char* path, const RgbImage& image) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return CONVERT_CANNOT_WRITE;
    bool written = std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height) > 0;
    const uint64_t bytes = rgb_image_bytes(image.width, image.height);
    if (written) written = std::fwrite(image.pixels.get(), 1, bytes, file) == bytes;
    const bool closed = std::fclose(file) == 0;
    return written && closed ? CONVERT_OK : CONVERT_CANNOT_WRITE;
}
