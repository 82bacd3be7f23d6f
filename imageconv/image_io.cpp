#include "imageconv/image_io.h"

#include <cstdio>
#include <vector>

#include "imageconv/source_check.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

constexpr int RGBA_CHANNELS = 4;
constexpr int ALPHA_MAX = 255;

// Grey+alpha and RGBA files carry transparency; stb expands both to RGBA.
bool has_alpha(int file_channels) { return file_channels == 2 || file_channels == 4; }

// stb_image decodes a file that ends early as if zero bytes followed (BMP,
// TGA, PNM, GIF); feeding it through these callbacks shows whether it asked
// for bytes beyond the end, so that a cut-short file counts as unreadable.
// Its own read-ahead buffer may come back short at the end of the file; a read
// straight into the picture (the first call names the read-ahead buffer) that
// comes back short leaves pixels unwritten, which some formats ignore.
struct SourceFile {
    std::FILE* file;
    bool read_past_end;
    const char* read_ahead_buffer;
};

int read_source(void* user, char* data, int size) {
    SourceFile* source = static_cast<SourceFile*>(user);
    if (source->read_ahead_buffer == nullptr) source->read_ahead_buffer = data;
    const size_t got = std::fread(data, 1, static_cast<size_t>(size), source->file);
    const bool short_read = got < static_cast<size_t>(size);
    if (short_read && (got == 0 || data != source->read_ahead_buffer)) source->read_past_end = true;
    return static_cast<int>(got);
}

void skip_source(void* user, int n) { std::fseek(static_cast<SourceFile*>(user)->file, n, SEEK_CUR); }

int source_at_end(void* user) {
    std::FILE* file = static_cast<SourceFile*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

constexpr stbi_io_callbacks SOURCE_CALLBACKS = {read_source, skip_source, source_at_end};

// An output file with every write and the close checked, so that a full disk never passes
// for success.
struct TargetFile {
    std::FILE* file;
    bool written;
};

TargetFile open_target(const char* path) { return TargetFile{std::fopen(path, "wb"), true}; }

// The encoders' write callback; after a failed write the rest is dropped.
void write_piece(void* context, void* data, int size) {
    TargetFile* target = static_cast<TargetFile*>(context);
    if (!target->written || size <= 0) return;
    target->written = std::fwrite(data, 1, static_cast<size_t>(size), target->file) == static_cast<size_t>(size);
}

void append_piece(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size > 0) out->insert(out->end(), bytes, bytes + size);
}

// Closes the file (when it opened) and tells whether all of it went out.
ConvertStatus close_target(TargetFile& target) {
    if (target.file == nullptr) return CONVERT_CANNOT_WRITE;
    const bool closed = std::fclose(target.file) == 0;
    target.file = nullptr;
    return target.written && closed ? CONVERT_OK : CONVERT_CANNOT_WRITE;
}

// Decodes an inspected file through the callbacks; null when the decoder fails or read past
// the end.
uint8_t* decode_source(SourceFile& source, int& width, int& height, int wanted_channels) {
    int channels_in_file = 0;
    uint8_t* pixels =
        stbi_load_from_callbacks(&SOURCE_CALLBACKS, &source, &width, &height, &channels_in_file, wanted_channels);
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

ConvertStatus load_image(const char* path, RgbImage& image, uint64_t decode_limit) {
    SourceFile source = {std::fopen(path, "rb"), false, nullptr};
    if (source.file == nullptr) return CONVERT_CANNOT_READ;
    SourceInfo info;
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int wanted = RGB_CHANNELS;
    if (inspect_source(source.file, info)) {
        wanted = has_alpha(info.channels) ? RGBA_CHANNELS : RGB_CHANNELS;
        // The decoder allocates what the header claims; a small file can claim gigabytes.
        if (decode_bytes(info, wanted) <= decode_limit) pixels = decode_source(source, width, height, wanted);
    }
    std::fclose(source.file);
    if (pixels == nullptr) return CONVERT_CANNOT_READ;
    // A picture with a side of 0 has nothing to convert, and the later steps divide by its sides.
    if (width < 1 || height < 1) {
        stbi_image_free(pixels);
        return CONVERT_CANNOT_READ;
    }
    image.width = width;
    image.height = height;
    image.pixels = Buffer<uint8_t>(pixels, stbi_image_free);
    if (wanted == RGBA_CHANNELS) {
        flatten_alpha_onto_black(pixels, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    }
    return CONVERT_OK;
}

ConvertStatus write_png(const char* path, const RgbImage& image) {
    // Encoded whole before the target is opened, so that a failed encoding leaves no file.
    std::vector<uint8_t> encoded;
    const int stride = image.width * RGB_CHANNELS;
    if (!stbi_write_png_to_func(append_piece, &encoded, image.width, image.height, RGB_CHANNELS, image.pixels.get(),
                                stride)) {
        return CONVERT_CANNOT_WRITE;
    }
    TargetFile target = open_target(path);
    if (target.file != nullptr) write_piece(&target, encoded.data(), static_cast<int>(encoded.size()));
    return close_target(target);
}

ConvertStatus write_jpg(const char* path, const RgbImage& image, int quality) {
    TargetFile target = open_target(path);
    if (target.file == nullptr) return CONVERT_CANNOT_WRITE;
    const bool encoded = stbi_write_jpg_to_func(write_piece, &target, image.width, image.height, RGB_CHANNELS,
                                                image.pixels.get(), quality) != 0;
    const ConvertStatus status = close_target(target);
    return encoded ? status : CONVERT_CANNOT_WRITE;
}

ConvertStatus write_ppm(const char* path, const RgbImage& image) {
    TargetFile target = open_target(path);
    if (target.file == nullptr) return CONVERT_CANNOT_WRITE;
    char header[64];
    const int header_length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_piece(&target, header, header_length);
    const uint64_t bytes = rgb_image_bytes(image.width, image.height);
    if (target.written) target.written = std::fwrite(image.pixels.get(), 1, bytes, target.file) == bytes;
    return close_target(target);
}
