/*
 * Encodes small pictures in memory, cuts them to the head that the checks read, and compares the
 * verdicts with tables of expected results. The first tests tell the format from the head, hold
 * the claimed size against the file's byte count, and refuse certain variants. The last two cover
 * the memory estimate for decoding and the inspection of an open file, which needs a real file on
 * disk.
 */
#include "imageconv/source_check.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// A file shorter than SOURCE_HEAD_BYTES is returned whole, and an empty one gives an empty head,
// so the format test also passes a length of zero.
std::vector<uint8_t> head_of(const std::vector<uint8_t>& file) {
    return std::vector<uint8_t>(file.begin(),
                                file.begin() + static_cast<long>(std::min(file.size(), SOURCE_HEAD_BYTES)));
}

std::vector<uint8_t> text_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// TGA is the answer when no signature matches, because the format has none at its start. That is
// why near misses such as FF D9, GIF88a, a bare BM and the empty file expect SOURCE_TGA.
TEST(SourceFormat, SignaturesInTheDecodersOrder) {
    const std::vector<uint8_t> rgb = noise_pixels(4, 3, 3, 1);
    struct Case {
        std::vector<uint8_t> file;
        SourceFormat expected;
    };
    const Case cases[] = {
        {encode_jpg(4, 3, rgb, 90), SOURCE_JPEG},
        {{0xFF, 0xFF, 0xFF, 0xD8}, SOURCE_JPEG},  // fill bytes before the code
        {{0xFF, 0xD9}, SOURCE_TGA},
        {encode_png(4, 3, 3, rgb), SOURCE_PNG},
        {encode_bmp(4, 3, rgb), SOURCE_BMP},
        {text_bytes("BM and no header size"), SOURCE_TGA},
        {encode_gif(4, 3, noise_pixels(4, 3, 1, 2)), SOURCE_GIF},
        {text_bytes("GIF88a"), SOURCE_TGA},
        {encode_psd(4, 3, rgb), SOURCE_PSD},
        {encode_pic(4, 3, rgb), SOURCE_PIC},
        {encode_pnm(4, 3, 1, rgb), SOURCE_PNM},
        {encode_pnm(4, 3, 3, rgb), SOURCE_PNM},
        {text_bytes("P3\n4 3\n255\n"), SOURCE_TGA},  // text PNM is not read
        {encode_hdr(4, 3, rgb), SOURCE_HDR},
        {text_bytes("#?RGBE\n"), SOURCE_HDR},
        {encode_tga(4, 3, 3, rgb, false), SOURCE_TGA},
        {{}, SOURCE_TGA},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> head = head_of(c.file);
        EXPECT_EQ(source_format(head.data(), head.size()), c.expected) << c.file.size() << " bytes";
    }
}

// The limit counts pixel bytes alone, without headers: the BMP needs 5 rows of 24 bytes, so 120
// passes and 119 fails, while the TGA has no row padding and needs 7 x 5 x 3 = 105. A width or
// height of zero is refused whatever the file size.
TEST(SourceSize, UncompressedPixelsMustAllBeThere) {
    const std::vector<uint8_t> rgb = noise_pixels(7, 5, 3, 1);
    const std::vector<uint8_t> bmp = head_of(encode_bmp(7, 5, rgb));  // 24-bit rows of 21 + 3 bytes
    const std::vector<uint8_t> tga = head_of(encode_tga(7, 5, 3, rgb, false));
    const std::vector<uint8_t> tga_runs = head_of(encode_tga(7, 5, 3, rgb, true));
    // The head is a reference, so several rows share one vector; the vectors must outlive the
    // table.
    struct Case {
        const std::vector<uint8_t>& head;
        uint64_t file_bytes;
        int width;
        int height;
        bool expected;
    };
    const Case cases[] = {
        {bmp, 120, 7, 5, true},       {bmp, 119, 7, 5, false},     {bmp, 60, 26000, 26000, false},
        {bmp, 1000, 0, 39680, false}, {bmp, 1000, 5, 0, false},    {tga, 105, 7, 5, true},
        {tga, 104, 7, 5, false},      {tga_runs, 2, 128, 1, true},  // one run packet of 128 pixels
        {tga_runs, 2, 129, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_size_fits(c.head.data(), c.head.size(), c.file_bytes, c.width, c.height), c.expected)
            << c.width << " x " << c.height << " in " << c.file_bytes;
    }
}

TEST(SourceSize, CompressedFormatsPackABoundedNumberOfPixelsPerByte) {
    const std::vector<uint8_t> rgb = noise_pixels(4, 3, 3, 1);
    struct Case {
        std::vector<uint8_t> head;
        uint64_t pixels_per_byte;
    };
    const Case cases[] = {
        {head_of(encode_jpg(4, 3, rgb, 90)), 512},  // one bit per 8 x 8 block
        {head_of(encode_png(4, 3, 3, rgb)), 8256},  // deflate's 1032, one bit per pixel
        {head_of(encode_gif(4, 3, rgb)), 4096},     // one 12-bit code per 4096 pixels
        {head_of(encode_psd(4, 3, rgb)), 64},       // PackBits
        {head_of(encode_hdr(4, 3, rgb)), 16},       // runs of one channel
    };
    for (const Case& c : cases) {
        // With 1000 bytes and a width equal to the ratio, height 1000 uses up the allowance
        // exactly and 1001 goes one row over. For JPEG that is 512 x 1000 = 512000 pixels, just
        // what 1000 bytes may hold.
        const uint64_t bytes = 1000;
        const int width = static_cast<int>(c.pixels_per_byte);
        EXPECT_TRUE(source_size_fits(c.head.data(), c.head.size(), bytes, width, 1000)) << c.pixels_per_byte;
        EXPECT_FALSE(source_size_fits(c.head.data(), c.head.size(), bytes, width, 1001)) << c.pixels_per_byte;
        // The byte count cannot be what refuses this one, so a side of 2^25 pixels must be too
        // long in itself.
        EXPECT_FALSE(source_size_fits(c.head.data(), c.head.size(), UINT64_MAX, 1 << 25, 1)) << c.pixels_per_byte;
    }
}

TEST(SourceVariant, PicAndPsdWithAlphaAreRefused) {
    const std::vector<uint8_t> rgb = noise_pixels(4, 3, 3, 1);
    std::vector<uint8_t> psd4 = encode_psd(4, 3, rgb);
    // Byte 13 is the low byte of the big-endian channel count in a PSD header, so this turns the
    // three-channel file into a four-channel one without touching the rest.
    psd4[13] = 4;
    struct Case {
        std::vector<uint8_t> head;
        bool expected;
    };
    const Case cases[] = {
        {head_of(encode_pic(4, 3, rgb)), false},   {head_of(psd4), false},
        {head_of(encode_psd(4, 3, rgb)), true},    {head_of(encode_png(4, 3, 3, rgb)), true},
        {head_of(encode_pnm(4, 3, 3, rgb)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_variant_safe(c.head.data(), c.head.size()), c.expected) << int(c.head[0]);
    }
}

// The expected factor per pixel is 2 x channels x channel bytes + wanted channels. Three 16-bit
// channels give 2 x 6 + 3 = 15, and three 4-byte channels give 2 x 12 + 3 = 27. The 14000 x 14000
// case comes to 2.94 billion bytes, more than a signed 32-bit integer holds.
TEST(DecodeBytes, SamplesTwiceAndTheResult) {
    struct Case {
        SourceInfo info;
        int wanted;
        uint64_t bytes;
    };
    const Case cases[] = {
        {{10, 20, 3, 1}, 3, 200 * 9},
        {{10, 20, 4, 1}, 4, 200 * 12},
        {{10, 20, 3, 2}, 3, 200 * 15},
        {{14000, 14000, 3, 2}, 3, 196000000ull * 15},
        {{10, 20, 3, 4}, 3, 200 * 27},
        {{0, 20, 3, 1}, 3, 0},
        {{INT32_MAX, INT32_MAX, 4, 4}, 4, UINT64_MAX},  // beyond 64 bits: saturated
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_bytes(c.info, c.wanted), c.bytes) << c.info.width << " x " << c.info.height;
    }
}

TEST(InspectSource, ReportsTheDecodersSizeAndChannels) {
    TempDir dir;
    struct Case {
        std::vector<uint8_t> file;
        int channels;
        int channel_bytes;
    };
    const Case cases[] = {
        {encode_png(9, 4, 4, noise_pixels(9, 4, 4, 1)), 4, 1},  {encode_pnm(9, 4, 1, noise_pixels(9, 4, 1, 2)), 1, 1},
        {encode_jpg(9, 4, noise_pixels(9, 4, 3, 3), 80), 3, 1}, {encode_png16(9, 4, noise_pixels(9, 4, 3, 4)), 3, 2},
        {encode_hdr(9, 4, noise_pixels(9, 4, 3, 5)), 3, 4},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file. write_bytes truncates it and closes its stream on
        // return, so the fopen below sees exactly the new content.
        write_bytes(dir.file("in"), c.file);
        std::FILE* file = std::fopen(dir.file("in").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        SourceInfo info;
        EXPECT_TRUE(inspect_source(file, info));
        EXPECT_EQ(info.width, 9);
        EXPECT_EQ(info.height, 4);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.channel_bytes, c.channel_bytes);
        // The inspection must leave the stream at its start, so that a decoder given the same
        // handle reads from the first byte.
        EXPECT_EQ(std::ftell(file), 0);
        std::fclose(file);
    }
}

}  // namespace
