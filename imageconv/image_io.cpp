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

// stb_image decodes a file that ends early as if zero bytes followed (BMP,
// TGA, PNM, GIF); feeding it through these callbacks shows whether it asked
// for bytes beyond the end, so that a cut-short file counts as unreadable.
struct SourceFile {
    std::FILE* file;
    bool read_past_end;
};

int read_source(void* user, char* data, int size) {
    SourceFile* source = static_cast<SourceFile*>(user);
    const size_t got = std::fread(data, 1, static_cast<size_t>(size), source->file);
    if (got == 0 && size > 0) source->read_past_end = true;
    return static_cast<int>(got);
}

void skip_source(void* user, int n) {
    std::fseek(static_cast<SourceFile*>(user)->file, n, SEEK_CUR);
}

int source_at_end(void* user) {
    std::FILE* file = static_cast<SourceFile*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

constexpr stbi_io_callbacks SOURCE_CALLBACKS = {read_source, skip_source, source_at_end};

// Radiance HDR: stb_image reads a run count of 0 past the end of the file
// and then loops for ever, so run-length scanlines that end early are
// refused before decoding. The walk follows the decoder's reading order.
constexpr int HDR_RLE_MIN_WIDTH = 8;
constexpr int HDR_RLE_MAX_WIDTH = 32767;
constexpr int HDR_RLE_MARKER = 2;
constexpr int HDR_CHANNELS = 4;  // R, G, B, shared exponent
constexpr int HDR_RUN_FLAG = 128;

bool file_starts_with(std::FILE* file, const char* signature) {
    std::rewind(file);
    for (const char* c = signature; *c != 0; ++c) {
        if (std::getc(file) != static_cast<unsigned char>(*c)) return false;
    }
    return true;
}

// The decoder sees zero bytes past the end.
int next_byte(std::FILE* file) {
    const int c = std::getc(file);
    return c == EOF ? 0 : c;
}

bool hdr_runs_end_inside(std::FILE* file, int width, int height) {
    if (!file_starts_with(file, "#?RADIANCE\n") && !file_starts_with(file, "#?RGBE\n")) return true;
    // Header lines up to an empty one, then the resolution line.
    int line_length = 0;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c != '\n') {
            ++line_length;
            continue;
        }
        if (line_length == 0) break;
        line_length = 0;
    }
    for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {
    }
    if (width < HDR_RLE_MIN_WIDTH || width > HDR_RLE_MAX_WIDTH) return true;
    for (int y = 0; y < height; ++y) {
        const int c1 = next_byte(file);
        const int c2 = next_byte(file);
        const int high = next_byte(file);
        // Not run-length coded: the decoder reads flat pixels, which ends.
        if (c1 != HDR_RLE_MARKER || c2 != HDR_RLE_MARKER || (high & 0x80) != 0) return true;
        if ((high << 8 | next_byte(file)) != width) return true;  // refused by the decoder
        for (int k = 0; k < HDR_CHANNELS; ++k) {
            for (int x = 0; x < width;) {
                const int count_byte = std::getc(file);
                if (count_byte == EOF) return false;
                int count = count_byte;
                if (count > HDR_RUN_FLAG) {
                    count -= HDR_RUN_FLAG;
                    next_byte(file);
                } else {
                    for (int z = 0; z < count && z < width - x; ++z) next_byte(file);
                }
                if (count > width - x) return true;  // refused by the decoder
                x += count;
            }
        }
    }
    return true;
}

uint8_t* decode_file(const char* path, int& width, int& height, int wanted_channels) {
    SourceFile source = {std::fopen(path, "rb"), false};
    if (source.file == nullptr) return nullptr;
    const bool decodable = hdr_runs_end_inside(source.file, width, height);
    std::rewind(source.file);
    if (!decodable) {
        std::fclose(source.file);
        return nullptr;
    }
    int channels_in_file = 0;
    uint8_t* pixels = stbi_load_from_callbacks(&SOURCE_CALLBACKS, &source, &width, &height, &channels_in_file,
                                               wanted_channels);
    std::fclose(source.file);
    if (pixels != nullptr && source.read_past_end) {
        stbi_image_free(pixels);
        return nullptr;
    }
    return pixels;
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
    uint8_t* pixels = decode_file(path, width, height, wanted);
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
