/*
 * Builds complete picture files in memory from raw pixels, so that tests need no stored samples.
 * Some formats go through stb_image_write, which hands its output to append_bytes; the others are
 * put together byte by byte with the put_ helpers, big-endian or little-endian as the format
 * demands. Pixels come in as tightly packed rows, top row first, and the caller must supply width
 * * height * channels of them. The one shared state is the library's global TGA run-length switch,
 * which encode_tga sets and restores.
 */
#include "tests/imageconv/picture_files.h"

#include <algorithm>
#include <string>

#include <stb/stb_image_write.h>

namespace {

// The library may call this many times for one picture, so it must append; context is the output
// vector.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

void put_text(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void put_be16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    put_be16(out, value >> 16);
    put_be16(out, value & 0xFFFF);
}

void put_le16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// LSB-first bit packer for the GIF codes.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Bits not yet written, the oldest at the bottom. count says how many there are and is below 8
    // between calls.
    uint32_t pending = 0;
    int count = 0;
    void put(unsigned code, int width) {
        // At most 7 bits are waiting, so a 9-bit code needs no more than 16 of the 32. code must
        // fit in width bits, or the excess would mix with the next code. Example: 256 gives byte 0
        // and leaves a 1; then 77 gives 77 * 2 + 1 = 155 and leaves two zero bits.
        pending |= code << count;
        count += width;
        while (count >= 8) {
            bytes.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            count -= 8;
        }
    }
    // Writes the leftover bits as a last byte with zeros above them. Without this call after the
    // final code, the end of the data would be lost.
    void finish() {
        if (count > 0) bytes.push_back(static_cast<uint8_t>(pending));
        count = 0;
    }
};

// Literals take codes 0 to 255, so the control codes follow at 256 and 257, and holding them takes
// 9 bits.
constexpr int GIF_CODE_SIZE = 8;
constexpr unsigned GIF_CLEAR = 256;
constexpr unsigned GIF_END = 257;
constexpr int GIF_CODE_WIDTH = 9;
// Literals between clear codes: the decoder adds one table entry per code after the first,
// and the codes widen once the table reaches 512.
constexpr int GIF_LITERALS_PER_CLEAR = 250;
constexpr size_t GIF_SUB_BLOCK = 255;

constexpr int PIC_PACKET_SIZE = 8;
constexpr uint8_t PIC_UNCOMPRESSED = 0;
constexpr uint8_t PIC_RGB = 0xE0;

}  // namespace

// The same seed gives the same bytes, so a failing test can be repeated exactly.
std::vector<uint8_t> noise_pixels(int width, int height, int channels, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    uint32_t state = seed;
    for (uint8_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat in short cycles.
        // From seed 0 the first byte is 1013904223 >> 24 = 60.
        p = static_cast<uint8_t>(state >> 24);
    }
    return pixels;
}

std::vector<uint8_t> encode_png(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(append_bytes, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

std::vector<uint8_t> encode_jpg(int width, int height, const std::vector<uint8_t>& rgb, int quality) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, rgb.data(), quality);
    return out;
}

std::vector<uint8_t> encode_bmp(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    stbi_write_bmp_to_func(append_bytes, &out, width, height, 3, rgb.data());
    return out;
}

std::vector<uint8_t> encode_tga(int width, int height, int channels, const std::vector<uint8_t>& pixels,
                                bool run_length) {
    std::vector<uint8_t> out;
    // The switch is global, so the old value is put back, and calls must not overlap in threads.
    const int saved = stbi_write_tga_with_rle;
    stbi_write_tga_with_rle = run_length ? 1 : 0;
    stbi_write_tga_to_func(append_bytes, &out, width, height, channels, pixels.data());
    stbi_write_tga_with_rle = saved;
    return out;
}

std::vector<uint8_t> encode_hdr(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<float> values(rgb.begin(), rgb.end());
    for (float& v : values) v /= 255.0f;
    std::vector<uint8_t> out;
    stbi_write_hdr_to_func(append_bytes, &out, width, height, 3, values.data());
    return out;
}

std::vector<uint8_t> encode_pnm(int width, int height, int channels, const std::vector<uint8_t>& pixels, int maxval) {
    std::vector<uint8_t> out;
    put_text(out, std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                      std::to_string(height) + "\n" + std::to_string(maxval) + "\n");
    for (uint8_t p : pixels) {
        out.push_back(p);
        // Above 255 a sample takes two bytes. Doubling the byte multiplies it by 257, and 65535 =
        // 255 * 257, so the high byte and exact scaling both return the original.
        if (maxval > 255) out.push_back(p);
    }
    return out;
}

namespace {

uint32_t png_crc(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // The mask is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t adler32(const std::vector<uint8_t>& bytes) {
    constexpr uint32_t MODULUS = 65521;
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : bytes) {
        // Reducing at each step keeps both sums below 65521, so they cannot overflow. A single
        // zero byte gives a = 1 and b = 1.
        a = (a + byte) % MODULUS;
        b = (b + a) % MODULUS;
    }
    return b << 16 | a;
}

void put_png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers type and data but not the length, hence the separate body. The empty
    // IEND chunk still gets one, over its four letters.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, png_crc(body));
}

}  // namespace

std::vector<uint8_t> encode_png16(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> raw;
    const size_t row_samples = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (size_t i = 0; i < row_samples; ++i)
            raw.insert(raw.end(), 2, rgb[static_cast<size_t>(y) * row_samples + i]);
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // A stored block has a 16-bit length, so longer data is split: 120100 raw bytes become blocks
    // of 65535 and 54565. Blocks start on a byte boundary, so the three header bits can be written
    // as a whole byte.
    constexpr size_t STORED_MAX = 65535;
    for (size_t at = 0; at < raw.size(); at += STORED_MAX) {
        const size_t n = std::min(STORED_MAX, raw.size() - at);
        zlib.push_back(at + n == raw.size() ? 1 : 0);  // the last block says so
        put_le16(zlib, static_cast<unsigned>(n));
        put_le16(zlib, static_cast<unsigned>(~n & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Taken over the uncompressed rows, filter bytes included, and big-endian although the block
    // lengths are little-endian.
    put_be32(zlib, adler32(raw));
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, static_cast<uint32_t>(width));
    put_be32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {16, 2, 0, 0, 0});  // 16 bits, RGB
    put_png_chunk(out, "IHDR", header);
    put_png_chunk(out, "IDAT", zlib);
    put_png_chunk(out, "IEND", {});
    return out;
}

std::vector<uint8_t> encode_gif(int width, int height, const std::vector<uint8_t>& grey) {
    std::vector<uint8_t> out;
    put_text(out, "GIF87a");
    put_le16(out, static_cast<unsigned>(width));
    put_le16(out, static_cast<unsigned>(height));
    out.insert(out.end(), {0xF7, 0, 0});  // global colour table of 256 entries
    // Entry i is grey i, so a pixel's level serves directly as its index.
    for (int i = 0; i < 256; ++i) out.insert(out.end(), 3, static_cast<uint8_t>(i));
    out.push_back(',');
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, static_cast<unsigned>(width));
    put_le16(out, static_cast<unsigned>(height));
    out.push_back(0);  // no local table, not interlaced
    out.push_back(GIF_CODE_SIZE);

    BitWriter codes;
    for (size_t i = 0; i < grey.size(); ++i) {
        // A clear precedes the first literal and each further group of 250. The decoder's table
        // then reaches at most 258 + 249 = 507 entries, so 9 bits stay the right width.
        if (i % GIF_LITERALS_PER_CLEAR == 0) codes.put(GIF_CLEAR, GIF_CODE_WIDTH);
        codes.put(grey[i], GIF_CODE_WIDTH);
    }
    codes.put(GIF_END, GIF_CODE_WIDTH);
    codes.finish();
    // A length byte precedes each piece, and a zero length ends the data. Three pixels need 5
    // codes, 45 bits, hence one piece of 6 bytes.
    for (size_t at = 0; at < codes.bytes.size(); at += GIF_SUB_BLOCK) {
        const size_t piece = std::min(GIF_SUB_BLOCK, codes.bytes.size() - at);
        out.push_back(static_cast<uint8_t>(piece));
        out.insert(out.end(), codes.bytes.begin() + static_cast<long>(at),
                   codes.bytes.begin() + static_cast<long>(at + piece));
    }
    out.push_back(0);
    out.push_back(';');
    return out;
}

std::vector<uint8_t> encode_psd(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    put_text(out, "8BPS");
    put_be16(out, 1);  // version
    out.insert(out.end(), 6, 0);
    put_be16(out, 3);  // channels
    put_be32(out, static_cast<uint32_t>(height));
    put_be32(out, static_cast<uint32_t>(width));
    put_be16(out, 8);  // bits per channel
    put_be16(out, 3);  // RGB colour mode
    put_be32(out, 0);  // colour mode data
    put_be32(out, 0);  // image resources
    put_be32(out, 0);  // layers and masks
    put_be16(out, 0);  // raw planes
    for (int channel = 0; channel < 3; ++channel) {
        // Samples are stored as planes, one whole channel after another, picked from the
        // interleaved input in steps of 3.
        for (size_t i = static_cast<size_t>(channel); i < rgb.size(); i += 3) out.push_back(rgb[i]);
    }
    return out;
}

std::vector<uint8_t> encode_pic(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    put_be32(out, 0x5380F634);     // magic
    put_be32(out, 0x40628F5C);     // version 3.54 as a float
    out.insert(out.end(), 80, 0);  // comment
    put_text(out, "PICT");
    put_be16(out, static_cast<unsigned>(width));
    put_be16(out, static_cast<unsigned>(height));
    put_be32(out, 0x3F800000);  // aspect ratio 1.0
    put_be16(out, 3);           // both fields
    put_be16(out, 0);
    out.insert(out.end(), {0, PIC_PACKET_SIZE, PIC_UNCOMPRESSED, PIC_RGB});  // the one packet, not chained
    // One packet describes all three channels, so the pixels follow interleaved as they came,
    // after 108 bytes of header.
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}
