#include "imageconv/source_check.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <stb/stb_image.h>

namespace {

// The decoder refuses longer sides; below it every product here fits in 64 bits.
constexpr int MAX_SIDE = 1 << 24;
constexpr uint8_t JPEG_MARKER = 0xFF;
constexpr uint8_t JPEG_START_OF_IMAGE = 0xD8;
constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t PIC_MAGIC[] = {0x53, 0x80, 0xF6, 0x34};
constexpr std::size_t PIC_TAG_AT = 88;
constexpr uint32_t BMP_INFO_SIZES[] = {12, 40, 56, 108, 124};
constexpr uint32_t BMP_CORE_SIZE = 12;  // the oldest header: 16-bit sizes, no compression field
constexpr std::size_t BMP_INFO_AT = 14;
constexpr std::size_t BMP_CORE_BITS_AT = 24;
constexpr int HDR_SAMPLE_BYTES = 4;  // the decoder reads Radiance files into floats first
constexpr std::size_t BMP_BITS_AT = 28;
constexpr uint64_t BMP_ROW_ALIGN_BITS = 32;
constexpr std::size_t PSD_CHANNELS_AT = 12;
constexpr int PSD_MATTE_CHANNELS = 4;
constexpr std::size_t TGA_TYPE_AT = 2;
constexpr std::size_t TGA_BITS_AT = 16;
constexpr uint8_t TGA_RUN_LENGTH_TYPES = 8;  // types 9-11 are 1-3 with run-length packets

// The most pixels one byte of each compressed form can carry:
// - JPEG: every 8 x 8 block of the fullest component costs at least one bit of entropy code;
// - PNG: deflate expands at most 1032 times, and a pixel takes at least one bit;
// - GIF: an LZW code of at least 12 bits stands for at most 4096 pixels (short codes for
//   fewer); the canvas the file declares is allocated whole;
// - PSD: a PackBits pair of bytes repeats one byte at most 128 times;
// - HDR: a run of 2 bytes repeats one of a pixel's 4 bytes at most 127 times;
// - TGA: a run packet of at least 2 bytes repeats one pixel at most 128 times.
constexpr uint64_t JPEG_PIXELS_PER_BYTE = 8 * 64;
constexpr uint64_t PNG_PIXELS_PER_BYTE = 1032 * 8;
constexpr uint64_t GIF_PIXELS_PER_BYTE = 4096;
constexpr uint64_t PSD_PIXELS_PER_BYTE = 64;
constexpr uint64_t HDR_PIXELS_PER_BYTE = 16;
constexpr uint64_t TGA_RUN_PIXELS_PER_BYTE = 64;

bool starts_with(const uint8_t* head, std::size_t count, const void* signature, std::size_t length) {
    return count >= length && std::memcmp(head, signature, length) == 0;
}

bool starts_with_text(const uint8_t* head, std::size_t count, const char* text) {
    return starts_with(head, count, text, std::strlen(text));
}

uint32_t le16_at(const uint8_t* head, std::size_t count, std::size_t at) {
    return at + 2 <= count ? static_cast<uint32_t>(head[at] | head[at + 1] << 8) : 0;
}

uint32_t le32_at(const uint8_t* head, std::size_t count, std::size_t at) {
    return le16_at(head, count, at) | le16_at(head, count, at + 2) << 16;
}

uint8_t byte_at(const uint8_t* head, std::size_t count, std::size_t at) { return at < count ? head[at] : 0; }

bool is_jpeg(const uint8_t* head, std::size_t count) {
    // The decoder takes any number of fill bytes between the marker byte and the code.
    if (byte_at(head, count, 0) != JPEG_MARKER) return false;
    std::size_t at = 1;
    while (at < count && head[at] == JPEG_MARKER) ++at;
    return byte_at(head, count, at) == JPEG_START_OF_IMAGE;
}

bool is_bmp(const uint8_t* head, std::size_t count) {
    if (!starts_with_text(head, count, "BM")) return false;
    const uint32_t info_size = le32_at(head, count, BMP_INFO_AT);
    return std::find(std::begin(BMP_INFO_SIZES), std::end(BMP_INFO_SIZES), info_size) != std::end(BMP_INFO_SIZES);
}

bool is_pic(const uint8_t* head, std::size_t count) {
    return starts_with(head, count, PIC_MAGIC, sizeof PIC_MAGIC) && count >= PIC_TAG_AT + 4 &&
           std::memcmp(head + PIC_TAG_AT, "PICT", 4) == 0;
}

bool is_pnm(const uint8_t* head, std::size_t count) {
    return starts_with_text(head, count, "P5") || starts_with_text(head, count, "P6");
}

// Rows padded to 32 bits, as many as the picture is high; the palette and header come on top.
uint64_t bmp_pixel_bytes(const uint8_t* head, std::size_t count, uint64_t width, uint64_t height) {
    const bool core = le32_at(head, count, BMP_INFO_AT) == BMP_CORE_SIZE;
    const uint64_t bits = le16_at(head, count, core ? BMP_CORE_BITS_AT : BMP_BITS_AT);
    const uint64_t row_bytes = (width * bits + BMP_ROW_ALIGN_BITS - 1) / BMP_ROW_ALIGN_BITS * 4;
    return row_bytes * height;
}

// Divided rather than multiplied: the size of a file that cannot seek stands as the largest.
bool fits_compressed(uint64_t pixels, uint64_t file_bytes, uint64_t pixels_per_byte) {
    return (pixels + pixels_per_byte - 1) / pixels_per_byte <= file_bytes;
}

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

// JPEG Huffman tables: the decoder keeps at most 256 codes per table but builds whatever the
// counts ask for, writing past its tables and later reading symbols from beyond them. Every
// place where the decoder could meet a table definition (a marker byte, any fill bytes, the
// code) is looked at, inside entropy-coded data and other segments too, so that no table it
// could read escapes the check.
constexpr int JPEG_DEFINE_HUFFMAN = 0xC4;
constexpr int JPEG_CODE_LENGTHS = 16;
constexpr int JPEG_MAX_CODES = 256;

// Reads the table definition after its code as the decoder does, with zero bytes past the end
// of the file; false when a table asks for more codes than it has room for.
bool huffman_segment_fits(std::FILE* file) {
    const int high = next_byte(file);
    int left = (high << 8 | next_byte(file)) - 2;
    while (left > 0) {
        next_byte(file);  // table class and number
        int codes = 0;
        for (int i = 0; i < JPEG_CODE_LENGTHS; ++i) codes += next_byte(file);
        if (codes > JPEG_MAX_CODES) return false;
        if (std::fseek(file, codes, SEEK_CUR) != 0) return true;
        left -= 1 + JPEG_CODE_LENGTHS + codes;
    }
    return true;
}

bool jpeg_tables_fit(std::FILE* file) {
    std::rewind(file);
    int previous = std::getc(file);
    for (int c = std::getc(file); c != EOF; previous = c, c = std::getc(file)) {
        if (previous != JPEG_MARKER || c != JPEG_DEFINE_HUFFMAN) continue;
        const long after_code = std::ftell(file);
        if (!huffman_segment_fits(file)) return false;
        if (after_code < 0 || std::fseek(file, after_code, SEEK_SET) != 0) return true;
    }
    return true;
}

// PNM header as the decoder reads it: white space and comment lines between the numbers, one
// byte of white space after the maximum value, then the samples. The decoder multiplies the
// numbers up in an int without a check, so a long one overflows inside it before anything
// else looks at it.
struct PnmHeader {
    bool numbers_fit = true;
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxval = 0;
    int64_t data_at = 0;  // offset of the first sample
};

bool pnm_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void pnm_skip_space(std::FILE* file, int& c) {
    for (;;) {
        while (c != EOF && pnm_space(c)) c = std::getc(file);
        if (c != '#') return;
        while (c != EOF && c != '\n' && c != '\r') c = std::getc(file);
    }
}

int64_t pnm_number(std::FILE* file, int& c, bool& fits) {
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) {
            fits = false;
            value = INT32_MAX;
        }
        c = std::getc(file);
    }
    return value;
}

PnmHeader read_pnm_header(std::FILE* file) {
    PnmHeader header;
    std::fseek(file, 2, SEEK_SET);  // after "P5" or "P6"
    int c = std::getc(file);
    pnm_skip_space(file, c);
    header.width = pnm_number(file, c, header.numbers_fit);
    pnm_skip_space(file, c);
    header.height = pnm_number(file, c, header.numbers_fit);
    pnm_skip_space(file, c);
    header.maxval = pnm_number(file, c, header.numbers_fit);
    const long at = std::ftell(file);
    header.data_at = at < 0 ? 0 : at;
    return header;
}

// PNM samples are stored raw: the file must hold all of them after the header. Two-byte grey
// goes through a one-byte channel conversion inside the decoder, which then reads twice what
// that wrote, so it is refused.
bool pnm_readable(std::FILE* file, uint64_t file_bytes, int channels) {
    const PnmHeader header = read_pnm_header(file);
    if (!header.numbers_fit || header.width < 1 || header.height < 1) return false;
    const bool sixteen_bit = header.maxval > 255;
    if (sixteen_bit && channels == 1) return false;
    const uint64_t sample_bytes = sixteen_bit ? 2 : 1;
    const uint64_t needed = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) *
                            static_cast<uint64_t>(channels) * sample_bytes;
    const auto data_at = static_cast<uint64_t>(header.data_at);
    return data_at <= file_bytes && needed <= file_bytes - data_at;
}

}  // namespace

bool source_variant_safe(const uint8_t* head, std::size_t count) {
    switch (source_format(head, count)) {
        case SOURCE_PIC:
            // The decoder converts the channels of a PIC file it has just failed to read, from a
            // null pointer: any damage crashes it.
            return false;
        case SOURCE_PSD:
            // With a fourth channel the decoder takes a white matte out of the colours through
            // floats that it turns into bytes unchecked; out of range, the bytes differ from
            // one processor to the next.
            return (byte_at(head, count, PSD_CHANNELS_AT) << 8 | byte_at(head, count, PSD_CHANNELS_AT + 1)) <
                   PSD_MATTE_CHANNELS;
        default: return true;
    }
}

SourceFormat source_format(const uint8_t* head, std::size_t count) {
    if (is_jpeg(head, count)) return SOURCE_JPEG;
    if (starts_with(head, count, PNG_SIGNATURE, sizeof PNG_SIGNATURE)) return SOURCE_PNG;
    if (is_bmp(head, count)) return SOURCE_BMP;
    if (starts_with_text(head, count, "GIF87a") || starts_with_text(head, count, "GIF89a")) return SOURCE_GIF;
    if (starts_with_text(head, count, "8BPS")) return SOURCE_PSD;
    if (is_pic(head, count)) return SOURCE_PIC;
    if (is_pnm(head, count)) return SOURCE_PNM;
    if (starts_with_text(head, count, "#?RADIANCE\n") || starts_with_text(head, count, "#?RGBE\n")) return SOURCE_HDR;
    return SOURCE_TGA;
}

bool source_size_fits(const uint8_t* head, std::size_t count, uint64_t file_bytes, int width, int height) {
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return false;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t pixels = w * h;
    switch (source_format(head, count)) {
        case SOURCE_JPEG: return fits_compressed(pixels, file_bytes, JPEG_PIXELS_PER_BYTE);
        case SOURCE_PNG: return fits_compressed(pixels, file_bytes, PNG_PIXELS_PER_BYTE);
        case SOURCE_BMP: return bmp_pixel_bytes(head, count, w, h) <= file_bytes;  // never compressed
        case SOURCE_GIF: return fits_compressed(pixels, file_bytes, GIF_PIXELS_PER_BYTE);
        case SOURCE_PSD: return fits_compressed(pixels, file_bytes, PSD_PIXELS_PER_BYTE);
        case SOURCE_PIC: return false;  // refused as a format

        case SOURCE_PNM: return true;  // checked against its own header before
        case SOURCE_HDR: return fits_compressed(pixels, file_bytes, HDR_PIXELS_PER_BYTE);
        case SOURCE_TGA: {
            if (byte_at(head, count, TGA_TYPE_AT) > TGA_RUN_LENGTH_TYPES) {
                return fits_compressed(pixels, file_bytes, TGA_RUN_PIXELS_PER_BYTE);
            }
            const uint64_t pixel_bytes = (byte_at(head, count, TGA_BITS_AT) + 7u) / 8u;
            return pixels * pixel_bytes <= file_bytes;
        }
    }
    return false;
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
    for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {}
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

uint64_t decode_bytes(const SourceInfo& info, int wanted_channels) {
    if (info.width < 1 || info.height < 1) return 0;
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const uint64_t per_pixel = 2 * static_cast<uint64_t>(info.channels) * static_cast<uint64_t>(info.channel_bytes) +
                               static_cast<uint64_t>(wanted_channels);
    return pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
}

bool inspect_source(std::FILE* file, SourceInfo& info) {
    uint8_t head[SOURCE_HEAD_BYTES];
    std::rewind(file);
    const std::size_t count = std::fread(head, 1, sizeof head, file);
    // A file that cannot seek (a pipe) has no size to check against; the decoder cannot
    // read it twice either, so it refuses it anyway.
    uint64_t file_bytes = UINT64_MAX;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end >= 0) file_bytes = static_cast<uint64_t>(end);
    }
    const SourceFormat format = source_format(head, count);
    if (!source_variant_safe(head, count)) return false;
    // Checks that must come before the decoder's own look at the header.
    if (format == SOURCE_PNM && !pnm_readable(file, file_bytes, head[1] == '6' ? 3 : 1)) return false;
    if (format == SOURCE_JPEG && !jpeg_tables_fit(file)) return false;

    std::rewind(file);
    if (!stbi_info_from_file(file, &info.width, &info.height, &info.channels)) return false;
    info.channel_bytes = stbi_is_hdr_from_file(file) ? HDR_SAMPLE_BYTES : stbi_is_16_bit_from_file(file) ? 2 : 1;
    if (!source_size_fits(head, count, file_bytes, info.width, info.height)) return false;
    const bool readable = format != SOURCE_HDR || hdr_runs_end_inside(file, info.width, info.height);
    std::rewind(file);
    return readable;
}
