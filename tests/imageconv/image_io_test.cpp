/*
 * Checks that pictures in many formats load as packed 8-bit RGB, and that the writers store pixels
 * faithfully or report failure. Input files are built in memory by the encode helpers, written to
 * a temporary directory and loaded from there, so the expected pixels are known without stored
 * samples. The writers' files are read back as bytes and compared with a literal header, a
 * decoder's result or an in-memory encoder's output.
 */
#include "imageconv/image_io.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(LoadImage, ReadsEveryFormatAsRgb) {
    // A row of 13 pixels is 39 bytes, which a BMP pads to 40, so a loader that forgot the padding
    // would shift the rows.
    const int w = 13;
    const int h = 6;
    const std::vector<uint8_t> rgb = noise_pixels(w, h, 3, 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // False where the format itself loses detail, through JPEG compression or the shared
        // exponent of HDR; then status and size are checked, not pixels.
        bool exact;
    };
    const Case cases[] = {
        {"in.png", encode_png(w, h, 3, rgb), true},
        {"in.bmp", encode_bmp(w, h, rgb), true},
        {"in.jpg", encode_jpg(w, h, rgb, 95), false},
        {"raw.tga", encode_tga(w, h, 3, rgb, false), true},
        {"runs.tga", encode_tga(w, h, 3, rgb, true), true},
        {"in.ppm", encode_pnm(w, h, 3, rgb), true},
        {"deep.ppm", encode_pnm(w, h, 3, rgb, 65535), true},  // each sample's high byte
        {"in.psd", encode_psd(w, h, rgb), true},
        {"in.hdr", encode_hdr(w, h, rgb), false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_bytes(dir.file(c.name), c.file);
        RgbImage image;
        ASSERT_EQ(load_image(dir.file(c.name).c_str(), image), CONVERT_OK) << c.name;
        EXPECT_EQ(image.width, w) << c.name;
        EXPECT_EQ(image.height, h) << c.name;
        if (c.exact) {
            EXPECT_EQ(image_bytes(image), rgb) << c.name;
        }
    }
}

TEST(LoadImage, GreyBecomesThreeEqualChannels) {
    TempDir dir;
    const std::vector<uint8_t> grey = {0, 77, 255};
    write_bytes(dir.file("grey.png"), encode_png(3, 1, 1, grey));
    write_bytes(dir.file("grey.pgm"), encode_pnm(3, 1, 1, grey));
    write_bytes(dir.file("grey.gif"), encode_gif(3, 1, grey));
    for (const char* name : {"grey.png", "grey.pgm", "grey.gif"}) {
        RgbImage image;
        ASSERT_EQ(load_image(dir.file(name).c_str(), image), CONVERT_OK) << name;
        EXPECT_EQ(image_bytes(image), (std::vector<uint8_t>{0, 0, 0, 77, 77, 77, 255, 255, 255})) << name;
    }
}

TEST(LoadImage, AlphaIsPutOntoBlack) {
    struct Case {
        uint8_t colour;
        uint8_t alpha;
        uint8_t expected;  // (c * a + 127) / 255
    };
    // 200 at alpha 128 is (25600 + 127) / 255 = 100. Colour 1 sits on the rounding edge: alpha 128
    // gives 255 / 255 = 1, alpha 127 gives 254 / 255 = 0.
    const Case cases[] = {{255, 255, 255}, {255, 0, 0}, {200, 128, 100}, {1, 128, 1},
                          {1, 127, 0},     {255, 1, 1}, {100, 255, 100}, {0, 200, 0}};
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> grey_alpha;
    std::vector<uint8_t> expected;
    for (const Case& c : cases) {
        // The colour channels are equal, so the four-channel and the two-channel file share one
        // list of expected pixels.
        rgba.insert(rgba.end(), {c.colour, c.colour, c.colour, c.alpha});
        grey_alpha.insert(grey_alpha.end(), {c.colour, c.alpha});
        expected.insert(expected.end(), {c.expected, c.expected, c.expected});
    }
    const int w = static_cast<int>(std::size(cases));
    TempDir dir;
    write_bytes(dir.file("rgba.png"), encode_png(w, 1, 4, rgba));
    write_bytes(dir.file("ga.png"), encode_png(w, 1, 2, grey_alpha));
    for (const char* name : {"rgba.png", "ga.png"}) {
        RgbImage image;
        ASSERT_EQ(load_image(dir.file(name).c_str(), image), CONVERT_OK) << name;
        EXPECT_EQ(image_bytes(image), expected) << name;
    }
}

TEST(LoadImage, AlphaZeroEverywhereGivesBlack) {
    TempDir dir;
    // The colours under the cleared alpha are noise, so any that leaked through would show. Alpha
    // of zero throughout must not be taken to mean that alpha is unused.
    std::vector<uint8_t> rgba = noise_pixels(16, 16, 4, 9);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0;
    write_bytes(dir.file("clear.png"), encode_png(16, 16, 4, rgba));
    RgbImage image;
    ASSERT_EQ(load_image(dir.file("clear.png").c_str(), image), CONVERT_OK);
    for (uint8_t v : image_bytes(image)) ASSERT_EQ(v, 0);
}

TEST(LoadImage, FileCutShortIsUnreadableEvenWhereTheDecoderWouldPad) {
    const std::vector<uint8_t> rgb = noise_pixels(40, 30, 3, 1);
    const std::vector<uint8_t> bmp = encode_bmp(40, 30, rgb);
    TempDir dir;
    write_bytes(dir.file("whole.bmp"), bmp);
    // At 40 pixels a row is 120 bytes and needs no padding, so the byte cut off is picture data.
    // Loading the whole file too shows that the cut alone causes the refusal.
    write_bytes(dir.file("cut.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.end() - 1));
    RgbImage image;
    EXPECT_EQ(load_image(dir.file("whole.bmp").c_str(), image), CONVERT_OK);
    EXPECT_EQ(load_image(dir.file("cut.bmp").c_str(), image), CONVERT_CANNOT_READ);
}

// The decoder's reads straight into the picture may come back short without it noticing.
TEST(LoadImage, ShortReadIntoThePictureIsUnreadable) {
    const std::vector<uint8_t> rgb = noise_pixels(40, 30, 3, 1);
    const std::vector<uint8_t> tga = encode_tga(40, 30, 3, rgb, false);
    TempDir dir;
    // Each length is less than one 120-byte row: they remove part of a pixel, more than a pixel,
    // and all but one byte of a row.
    for (size_t missing : {size_t{1}, size_t{5}, size_t{119}}) {
        write_bytes(dir.file("cut.tga"), std::vector<uint8_t>(tga.begin(), tga.end() - static_cast<long>(missing)));
        RgbImage image;
        EXPECT_EQ(load_image(dir.file("cut.tga").c_str(), image), CONVERT_CANNOT_READ) << missing;
    }
}

TEST(WritePpm, HeaderThenRawRows) {
    TempDir dir;
    const std::vector<uint8_t> rgb = noise_pixels(3, 2, 3, 4);
    ASSERT_EQ(write_ppm(dir.file("out.ppm").c_str(), make_image(3, 2, rgb)), CONVERT_OK);
    // The header is fixed to the byte, because a reader takes what follows the one newline after
    // 255 as samples.
    std::vector<uint8_t> expected = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
    expected.insert(expected.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(read_bytes(dir.file("out.ppm")), expected);
}

TEST(Writers, FailuresAreReported) {
    const RgbImage small = make_image(2, 2, noise_pixels(2, 2, 3, 2));
    // Noise hardly compresses, so the encoded files of this picture are large as well and can
    // overflow a stream buffer, while those of the 2x2 picture fit into one.
    const RgbImage large = make_image(200, 100, noise_pixels(200, 100, 3, 2));
    const char* missing = "/nonexistent-dir/out";
    EXPECT_EQ(write_ppm(missing, small), CONVERT_CANNOT_WRITE);
    EXPECT_EQ(write_ppm("/dev/full", small), CONVERT_CANNOT_WRITE);  // fails at the close
    EXPECT_EQ(write_ppm("/dev/full", large), CONVERT_CANNOT_WRITE);  // fails while writing
    EXPECT_EQ(write_png(missing, small), CONVERT_CANNOT_WRITE);
    EXPECT_EQ(write_jpg(missing, small, 90), CONVERT_CANNOT_WRITE);
    // The encoders' own file writers let these pass.
    EXPECT_EQ(write_png("/dev/full", small), CONVERT_CANNOT_WRITE);
    EXPECT_EQ(write_png("/dev/full", large), CONVERT_CANNOT_WRITE);
    EXPECT_EQ(write_jpg("/dev/full", small, 90), CONVERT_CANNOT_WRITE);
    EXPECT_EQ(write_jpg("/dev/full", large, 90), CONVERT_CANNOT_WRITE);
}

TEST(Writers, PngKeepsPixelsAndJpgUsesTheGivenQuality) {
    TempDir dir;
    const std::vector<uint8_t> rgb = noise_pixels(20, 10, 3, 6);
    const RgbImage image = make_image(20, 10, rgb);
    ASSERT_EQ(write_png(dir.file("out.png").c_str(), image), CONVERT_OK);
    const Decoded png = decode_rgb(read_bytes(dir.file("out.png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rgb, rgb);
    ASSERT_EQ(write_jpg(dir.file("out.jpg").c_str(), image, 37), CONVERT_OK);
    // The encoder gives the same bytes for the same input, so files can be compared whole. 37 is
    // far from the default of 90, so an ignored quality would show.
    EXPECT_EQ(read_bytes(dir.file("out.jpg")), encode_jpg(20, 10, rgb, 37));
}

}  // namespace
