/*
 * Checks the 8-bit BMP writer by reading its files back. pattern_image makes an index image whose
 * palette may start at any slot, write_bmp stores it in a temporary folder, and the tests compare
 * header fields, padding, row order and palette slots at fixed offsets. A separate decoder then
 * confirms that the file shows the intended colours. The last tests cover failed writes and an
 * image too large for the format.
 */
#include "imageconv/bmp.h"

#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"

namespace {

// An index image with a recognisable pattern and a palette in slots
// first .. first + size - 1.
IndexedImage pattern_image(int width, int height, int first, int size) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.first_index = first;
    // Widened before the multiplication, so the product is not computed in int.
    image.indices = allocate_buffer<uint8_t>(static_cast<uint64_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The remainder keeps each index within first .. first + size - 1; first + size must
            // not exceed 256 or the cast would wrap. With first 10 and size 3, pixel (1, 2) gives
            // 13 % 3 = 1 and so index 11.
            image.indices[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(first + (x * 7 + y * 3) % size);
        }
    }
    image.palette.size = size;
    for (int j = 0; j < size; ++j) {
        // Green differs in every entry, so a palette shifted by even one slot is noticed; red and
        // blue wrap at 256.
        image.palette.entries[j] = {static_cast<uint8_t>(j * 5), static_cast<uint8_t>(255 - j),
                                    static_cast<uint8_t>(j * 31)};
    }
    return image;
}

TEST(BmpFile, HeaderFieldsAndSizes) {
    struct Case {
        int width, height;
        uint32_t row_bytes;
    };
    // Rows are padded to a multiple of four bytes. The widths 320 to 323 cover every remainder:
    // 321, 322 and 323 all take 324 bytes.
    const Case cases[] = {{320, 240, 320}, {321, 240, 324}, {322, 3, 324}, {323, 3, 324}, {1, 1, 4}, {4, 2, 4}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("out.bmp");
        ASSERT_EQ(write_bmp(path.c_str(), pattern_image(c.width, c.height, 0, 16)), CONVERT_OK);
        const std::vector<uint8_t> file = read_bytes(path);
        const uint32_t image_size = c.row_bytes * c.height;
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        // The pixels start at 1078: 14 bytes of file header, 40 of info header and 256 palette
        // entries of 4 bytes. The palette is stored in full even for 16 colours.
        ASSERT_EQ(file.size(), 1078u + image_size) << label;
        EXPECT_EQ(file[0], 'B') << label;
        EXPECT_EQ(file[1], 'M') << label;
        const struct {
            size_t offset;
            uint32_t value;
        } fields32[] = {{2, 1078 + image_size},
                        {6, 0},
                        {10, 1078},
                        {14, 40},
                        {18, static_cast<uint32_t>(c.width)},
                        {22, static_cast<uint32_t>(c.height)},
                        {30, 0},
                        {34, image_size},
                        {38, 2835},
                        {42, 2835},
                        {46, 256},
                        {50, 0}};
        for (const auto& f : fields32) EXPECT_EQ(le32(file, f.offset), f.value) << label << " offset " << f.offset;
        EXPECT_EQ(le16(file, 26), 1) << label;
        EXPECT_EQ(le16(file, 28), 8) << label;
        // Padding bytes after each row are zero.
        for (int y = 0; y < c.height; ++y) {
            // Runs only for widths that are not a multiple of four; a width of 321 has three
            // padding bytes per row.
            for (uint32_t x = c.width; x < c.row_bytes; ++x) {
                EXPECT_EQ(file[1078 + static_cast<size_t>(y) * c.row_bytes + x], 0) << label;
            }
        }
    }
}

TEST(BmpFile, The320By240PictureIs77878Bytes) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    ASSERT_EQ(write_bmp(path.c_str(), pattern_image(320, 240, 0, 256)), CONVERT_OK);
    const std::vector<uint8_t> file = read_bytes(path);
    // 1078 + 320 * 240 = 1078 + 76800.
    EXPECT_EQ(file.size(), 77878u);
    EXPECT_EQ(le32(file, 34), 76800u);
}

TEST(BmpFile, BottomRowFirstAndPaletteInItsSlots) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    const IndexedImage image = pattern_image(5, 3, 10, 3);
    ASSERT_EQ(write_bmp(path.c_str(), image), CONVERT_OK);
    const std::vector<uint8_t> file = read_bytes(path);
    // The first stored row is the picture's bottom row (y = 2).
    for (int x = 0; x < 5; ++x) EXPECT_EQ(file[1078 + x], image.indices[2 * 5 + x]);
    for (int slot = 0; slot < 256; ++slot) {
        const Rgb got = bmp_slot(file, slot);
        // Palette entry 0 belongs in slot 10, the first index of the image; slots outside 10 to 12
        // must be black.
        const Rgb want = slot >= 10 && slot < 13 ? image.palette.entries[slot - 10] : Rgb{0, 0, 0};
        EXPECT_EQ(got.r, want.r) << slot;
        EXPECT_EQ(got.g, want.g) << slot;
        EXPECT_EQ(got.b, want.b) << slot;
        // The palette starts at 54, after both headers, and the fourth byte of each entry is
        // reserved.
        EXPECT_EQ(file[54 + slot * 4 + 3], 0) << slot;
    }
}

TEST(BmpFile, IndependentDecoderSeesPaletteColoursOfTheIndexImage) {
    struct Case {
        int width, height, first, size;
    };
    // Covers a full palette, one that ends exactly at slot 255 (240 + 16), a single colour and an
    // odd width with padding.
    const Case cases[] = {{321, 7, 0, 256}, {17, 5, 240, 16}, {2, 9, 100, 1}, {64, 64, 3, 200}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("out.bmp");
        const IndexedImage image = pattern_image(c.width, c.height, c.first, c.size);
        ASSERT_EQ(write_bmp(path.c_str(), image), CONVERT_OK);
        const std::vector<uint8_t> file = read_bytes(path);
        const Decoded decoded = decode_rgb(file);
        ASSERT_TRUE(decoded.ok) << c.width << "x" << c.height;
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        const std::vector<uint8_t> indices = bmp_indices(file);
        for (size_t i = 0; i < indices.size(); ++i) {
            // Checked before the palette lookup, since subtracting c.first is only in range for a
            // correct index.
            ASSERT_EQ(indices[i], image.indices[i]) << "pixel " << i;
            const Rgb& colour = image.palette.entries[indices[i] - c.first];
            ASSERT_EQ(decoded.rgb[i * 3], colour.r) << "pixel " << i;
            ASSERT_EQ(decoded.rgb[i * 3 + 1], colour.g) << "pixel " << i;
            ASSERT_EQ(decoded.rgb[i * 3 + 2], colour.b) << "pixel " << i;
        }
    }
}

TEST(BmpFile, FailedWritesAreReported) {
    struct Case {
        const char* name;
        const char* path;
        int width, height;
    };
    // A 4 by 4 file has 1078 + 16 = 1094 bytes, which stay in the buffer until the close, so the
    // result of closing must be checked as well. Every kind of failure gives the same code.
    const Case cases[] = {
        {"missing directory", "/nonexistent-dir/out.bmp", 4, 4},
        {"full disk at the close", "/dev/full", 4, 4},                // fits the stdio buffer
        {"full disk while writing", "/dev/full", 320, 240},           // larger than the buffer
        {"full disk, rows beyond the buffer", "/dev/full", 9000, 2},  // written past the buffer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_bmp(c.path, pattern_image(c.width, c.height, 0, 4)), CONVERT_CANNOT_WRITE) << c.name;
    }
}

TEST(BmpFile, SizeBeyondTheHeaderFieldsIsRefusedBeforeOpening) {
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    IndexedImage image;
    // A row of INT_MAX pixels is padded to 2^31 bytes; four rows make 2^33, more than a 32-bit
    // size field holds. No pixels are allocated, so the refusal must also come before any index is
    // read.
    image.width = INT_MAX;
    image.height = 4;
    EXPECT_EQ(write_bmp(path.c_str(), image), CONVERT_CANNOT_WRITE);
    // Opening for writing would have created the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
