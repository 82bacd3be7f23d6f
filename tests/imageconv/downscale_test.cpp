/*
 * Checks the arithmetic that picks a reduced picture size and the averaging that makes the reduced
 * pixels. fit_to_box is tested on sizes alone, and downscale_box gets its target size straight
 * from the test, so neither depends on the other here. Expected values are worked out by hand or
 * recomputed from the source pixels. Where pixels are read, the status is asserted first, since a
 * failed call has none to show.
 */
#include "imageconv/downscale.h"

#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"

namespace {

// The side that limits the fit takes the box's value and the other is scaled by the same ratio:
// 4x3 into 2x10 gives width 2 and height (3 * 2 + 2) / 4 = 2. A side may not drop to 0.
TEST(FitToBox, KeepsAspectRoundsHalfUpNeverEnlarges) {
    struct Case {
        int w, h, box_w, box_h;
        int new_w, new_h;
    };
    const Case cases[] = {
        {640, 480, 320, 240, 320, 240},                                 // equal proportions take the height branch
        {1000, 100, 320, 240, 320, 32},                                 // (100 * 320 + 500) / 1000
        {100, 1000, 320, 240, 24, 240},   {2000, 1, 320, 240, 320, 1},  // height 0 raised to 1
        {1, 2000, 320, 240, 1, 240},                                    // width 0 raised to 1
        {300, 200, 320, 240, 300, 200},                                 // fits: not resampled
        {320, 240, 320, 240, 320, 240},   {100, 50, 320, 240, 100, 50},
        {321, 240, 320, 240, 320, 239},   {4, 3, 2, 10, 2, 2},                          // 1.5 goes up
        {4000, 3000, 320, 240, 320, 240}, {100000, 50000, 60000, 40000, 60000, 30000},  // products beyond 32 bits
        {16777216, 1, 1, INT_MAX, 1, 1},  {16777216, 16777216, INT_MAX, INT_MAX, 16777216, 16777216},
    };
    for (const Case& c : cases) {
        const BoxSize size = fit_to_box(c.w, c.h, c.box_w, c.box_h);
        EXPECT_EQ(size.width, c.new_w) << c.w << "x" << c.h << " into " << c.box_w << "x" << c.box_h;
        EXPECT_EQ(size.height, c.new_h) << c.w << "x" << c.h << " into " << c.box_w << "x" << c.box_h;
    }
}

TEST(DownscaleBox, SmallRectanglesAverageWithRounding) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint8_t> in;
        int new_w, new_h;
        std::vector<uint8_t> out;
    };
    // Half the pixel count is added before the division: in the last case the second channel is (0
    // + 1 + 1 + 255 + 2) / 4 = 64.
    const Case cases[] = {
        // (10 + 20 + 31 + 1) / 3 = 20; the other channels likewise.
        {"3x1 to 1x1", 3, 1, {10, 0, 255, 20, 0, 255, 31, 3, 254}, 1, 1, {20, 1, 255}},
        // Columns x = 0, 1, 3: the second output column averages columns 1 and 2.
        {"3 columns to 2", 3, 1, {10, 1, 2, 20, 3, 4, 41, 5, 7}, 2, 1, {10, 1, 2, 31, 4, 6}},
        {"3 rows to 2", 1, 3, {10, 1, 2, 20, 3, 4, 41, 5, 7}, 1, 2, {10, 1, 2, 31, 4, 6}},
        {"2x2 to 1x1", 2, 2, {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 255, 1}, 1, 1, {1, 64, 1}},
    };
    for (const Case& c : cases) {
        RgbImage result;
        ASSERT_EQ(downscale_box(make_image(c.w, c.h, c.in), c.new_w, c.new_h, result), CONVERT_OK) << c.name;
        EXPECT_EQ(result.width, c.new_w) << c.name;
        EXPECT_EQ(result.height, c.new_h) << c.name;
        EXPECT_EQ(image_bytes(result), c.out) << c.name;
    }
}

TEST(DownscaleBox, HalvingAveragesEachTwoByTwoBlock) {
    const int w = 640;
    const int h = 480;
    const std::vector<uint8_t> in = noise_pixels(w, h, 3, 7);
    RgbImage result;
    ASSERT_EQ(downscale_box(make_image(w, h, in), w / 2, h / 2, result), CONVERT_OK);
    const std::vector<uint8_t> out = image_bytes(result);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The bytes widen to int when added, so four of them reach 1020 without wrapping.
                auto at = [&](int sx, int sy) { return in[(static_cast<size_t>(sy) * w + sx) * 3 + c]; };
                const int sum =
                    at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                ASSERT_EQ(out[(static_cast<size_t>(y) * (w / 2) + x) * 3 + c], (sum + 2) / 4)
                    << "pixel " << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST(DownscaleBox, UnevenShrinkCoversEverySourcePixelOnce) {
    // A picture of one colour stays that colour whatever the rectangles are,
    // and a single bright column shows up in exactly one output column.
    const int w = 1003;
    // Seven rows do not divide evenly by 3, while 1003 = 17 * 59 gives output columns 59 pixels
    // wide.
    const int h = 7;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3, 100);
    RgbImage result;
    ASSERT_EQ(downscale_box(make_image(w, h, in), 17, 3, result), CONVERT_OK);
    for (uint8_t v : image_bytes(result)) ASSERT_EQ(v, 100);

    // One red sample per row rises by 155. Spread over 59 columns that lifts the average by about
    // 2.6, to 103 after rounding, enough for the comparison with 100.
    for (int y = 0; y < h; ++y) in[(static_cast<size_t>(y) * w + 500) * 3] = 255;
    ASSERT_EQ(downscale_box(make_image(w, h, in), 17, 3, result), CONVERT_OK);
    const std::vector<uint8_t> out = image_bytes(result);
    int brighter_columns = 0;
    for (int x = 0; x < 17; ++x) brighter_columns += out[x * 3] > 100;
    EXPECT_EQ(brighter_columns, 1);
    // Column 500 falls into output column 500 * 17 / 1003 = 8.47 -> 8.
    EXPECT_GT(out[8 * 3], 100);
}

TEST(DownscaleBox, ImpossibleSizeIsOutOfMemoryNotACrash) {
    RgbImage result;
    // This asks for 3 * 2^60 bytes: the number fits a 64-bit size_t, but no allocation of that
    // size can succeed.
    EXPECT_EQ(downscale_box(make_image(1, 1, {1, 2, 3}), 1 << 30, 1 << 30, result), CONVERT_OUT_OF_MEMORY);
    EXPECT_EQ(result.pixels, nullptr);
}

}  // namespace
