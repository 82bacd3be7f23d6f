#include "imageconv/palette.h"

#include <gtest/gtest.h>

#include <set>

#include "test_support.h"

namespace {

struct CellCount {
    int cell;
    uint32_t count;
};

// Histogram and cell list straight from counts, as a picture would give them.
void fill_cells(const std::vector<CellCount>& counts, Histogram& histogram, CellList& list) {
    for (const CellCount& c : counts) histogram.counts[c.cell] = c.count;
    build_cell_list(histogram, list);
}

std::vector<uint8_t> palette_bytes(const Palette& palette) {
    std::vector<uint8_t> bytes;
    for (int j = 0; j < palette.size; ++j) {
        bytes.insert(bytes.end(), {palette.entries[j].r, palette.entries[j].g, palette.entries[j].b});
    }
    return bytes;
}

std::vector<uint8_t> indices_of(const IndexedImage& image) {
    const uint8_t* p = image.indices.get();
    return std::vector<uint8_t>(p, p + static_cast<size_t>(image.width) * image.height);
}

TEST(Cells, ChannelsRoundToFourBits) {
    const int cases[][2] = {{0, 0},   {8, 0},   {9, 1},    {25, 1},   {26, 2},
                            {127, 7}, {128, 8}, {246, 14}, {247, 15}, {255, 15}};
    for (const auto& c : cases) EXPECT_EQ(channel_nibble(c[0]), c[1]) << c[0];
    EXPECT_EQ(colour_cell(255, 9, 0), 0xF10);
}

TEST(Cells, HistogramCountsPixelsAndListIsAscending) {
    const RgbImage image = make_image(4, 1, {255, 255, 255, 0, 0, 0, 20, 40, 60, 3, 4, 5});
    Histogram histogram;
    CellList list;
    build_histogram(image, histogram);
    build_cell_list(histogram, list);
    EXPECT_EQ(histogram.counts[0x000], 2u);
    EXPECT_EQ(histogram.counts[0x124], 1u);
    EXPECT_EQ(histogram.counts[0xFFF], 1u);
    ASSERT_EQ(list.length, 3);
    EXPECT_EQ(list.cells[0], 0x000);
    EXPECT_EQ(list.cells[1], 0x124);
    EXPECT_EQ(list.cells[2], 0xFFF);
}

TEST(MedianCut, SplitsChoosesAndAveragesAsDesigned) {
    struct Case {
        const char* name;
        std::vector<CellCount> cells;
        int colours;
        std::vector<uint8_t> palette;
    };
    const Case cases[] = {
        // 3 x (15, 0, 0) and 1 x (0, 0, 15): R mean 11.25 -> 11, B mean 3.75 -> 4.
        {"one box", {{0xF00, 3}, {0x00F, 1}}, 1, {187, 0, 68}},
        // Equal scores keep the earlier box, and the new box is numbered after
        // all existing ones: R0 | R1 goes to entries 0 and 2, R14+R15 stays 1.
        {"ties and appending", {{0x000, 1}, {0x100, 1}, {0xE00, 1}, {0xF00, 1}}, 3, {0, 0, 0, 255, 0, 0, 17, 0, 0}},
        // The score is count times range: the heavy narrow box goes first ...
        {"score by count", {{0x000, 10}, {0x100, 10}, {0xA00, 1}, {0xF00, 1}}, 3, {0, 0, 0, 221, 0, 0, 17, 0, 0}},
        // ... and a wide light box beats a narrow one of twice its count.
        {"score by range", {{0x000, 2}, {0x100, 2}, {0xA00, 1}, {0xF00, 1}}, 3, {17, 0, 0, 170, 0, 0, 255, 0, 0}},
        // Splitting R0 R1 R14 (counts 1 1 10): half is reached at R14, but
        // the cut may lie no later than after R1.
        {"cut capped in a later split",
         {{0x000, 1}, {0x100, 1}, {0xE00, 10}, {0xF00, 10}},
         3,
         {17, 0, 0, 255, 0, 0, 238, 0, 0}},
        // Half is only reached by the last cell; the cut stays before it.
        {"cut before last cell", {{0x000, 1}, {0x100, 1}, {0xF00, 100}}, 2, {17, 0, 0, 255, 0, 0}},
        // R and G ranges tie: R is the axis. Sorted by R: (0,15,0) x2 | rest.
        {"R wins tie with G", {{0x0F0, 2}, {0xF00, 1}, {0xFF0, 1}}, 2, {0, 255, 0, 255, 136, 0}},
        // G and B ranges tie: G is the axis.
        {"G wins tie with B", {{0x00F, 2}, {0x0F0, 1}, {0x0FF, 1}}, 2, {0, 0, 255, 0, 255, 136}},
        // B has the widest range; equal B values are ordered by cell, so
        // (0, 0, 0) comes before (0, 1, 0) and alone reaches half.
        {"B axis, ties by cell", {{0x000, 2}, {0x010, 1}, {0x00F, 1}}, 2, {0, 0, 0, 0, 17, 136}},
        // First split along G (ties with B) leaves (0,0,15) (1,0,0) (0,1,0) in
        // that order; the second split along B must still put equal B values
        // in cell order, (0,1,0) before (1,0,0), so (0,1,0) + (1,0,0) reach half.
        {"ties by cell after an earlier sort",
         {{0x100, 2}, {0x010, 1}, {0x00F, 1}, {0x0F0, 4}},
         3,
         {17, 0, 0, 0, 255, 0, 0, 0, 255}},
        // Fewer cells than wanted: stops when every box holds one cell.
        {"runs out of cells", {{0x123, 5}, {0x456, 5}}, 16, {17, 34, 51, 68, 85, 102}},
    };
    for (const Case& c : cases) {
        Histogram histogram;
        CellList list;
        fill_cells(c.cells, histogram, list);
        Palette palette;
        median_cut(histogram, list, c.colours, palette);
        EXPECT_EQ(palette_bytes(palette), c.palette) << c.name;
    }
}

TEST(ExactPalette, EntriesInAscendingCellOrderWidenedBy17) {
    Histogram histogram;
    CellList list;
    fill_cells({{0xFFF, 1}, {0x000, 9}, {0x124, 2}}, histogram, list);
    Palette palette;
    exact_palette(list, palette);
    EXPECT_EQ(palette_bytes(palette), (std::vector<uint8_t>{0, 0, 0, 17, 34, 68, 255, 255, 255}));
}

TEST(FixedPalette, SixteenColoursFromHexDigits) {
    Palette palette;
    fixed_palette(palette);
    ASSERT_EQ(palette.size, 16);
    const std::vector<uint8_t> expected = {
        0,   0, 0,  17,  34,  85, 119, 34,  85, 0, 136, 85, 170, 85,  51,  85,  85,  68,  204, 204, 204, 255, 255, 238,
        255, 0, 85, 255, 170, 0,  255, 238, 34, 0, 238, 51, 34,  170, 255, 136, 119, 153, 255, 119, 170, 255, 204, 170,
    };
    EXPECT_EQ(palette_bytes(palette), expected);
}

TEST(NearestColour, WeightedDistanceEarlierEntryWinsTies) {
    struct Case {
        const char* name;
        std::vector<Rgb> entries;
        Rgb colour;
        int expected;
    };
    const Case cases[] = {
        {"exact match stops the search", {{9, 9, 9}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, 1},
        {"tie goes to the earlier entry", {{10, 0, 0}, {0, 0, 0}}, {5, 0, 0}, 0},
        {"tie settled by the last channel", {{0, 0, 0}, {0, 0, 20}}, {0, 0, 10}, 0},
        {"green weighs more than red", {{0, 10, 0}, {10, 0, 0}}, {0, 0, 0}, 1},
        {"blue weighs less than red", {{10, 0, 0}, {0, 0, 10}}, {0, 0, 0}, 1},
        {"128 is nearer white", {{0, 0, 0}, {255, 255, 255}}, {128, 128, 128}, 1},
        {"127 is nearer black", {{0, 0, 0}, {255, 255, 255}}, {127, 127, 127}, 0},
        {"later strictly smaller wins", {{255, 255, 255}, {200, 200, 200}, {100, 100, 100}}, {110, 90, 100}, 2},
    };
    for (const Case& c : cases) {
        Palette palette;
        palette.size = static_cast<int>(c.entries.size());
        for (size_t j = 0; j < c.entries.size(); ++j) palette.entries[j] = c.entries[j];
        EXPECT_EQ(nearest_colour(palette, c.colour.r, c.colour.g, c.colour.b), c.expected) << c.name;
    }
}

Palette black_and_white() {
    Palette palette;
    palette.size = 2;
    palette.entries[0] = {0, 0, 0};
    palette.entries[1] = {255, 255, 255};
    return palette;
}

std::vector<uint8_t> grey_pixels(const std::vector<uint8_t>& levels) {
    std::vector<uint8_t> rgb;
    for (uint8_t v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

TEST(Dithering, SerpentineFloydSteinbergInIntegers) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint8_t> levels;
        std::vector<uint8_t> indices;
    };
    const Case cases[] = {
        // Row 0: 128 -> white, error -127, right neighbour 128 + (-889 + 8) / 16 = 73 -> black.
        // Row 1 runs right to left: 128 + (238 + 8) / 16 = 143 -> white, then black.
        {"2x2 grey", 2, 2, {128, 128, 128, 128}, {5, 4, 4, 5}},
        // Row 1 right to left: x=1 gets 60 + 31 -> black, x=0 60 + 75 -> white;
        // left to right it would be the other way round.
        {"serpentine", 2, 2, {60, 60, 60, 60}, {4, 4, 5, 4}},
        // 200 -> white, error -55; next pixel 151 + trunc(-377 / 16) = 151 - 23 = 128 -> white
        // (rounding toward minus infinity would give 127 -> black).
        {"rounding toward zero", 2, 1, {200, 151}, {5, 5}},
        // Error pushed past the row end lands in the margin, never read.
        {"margins", 1, 2, {250, 250}, {5, 5}},
    };
    const Palette palette = black_and_white();
    for (const Case& c : cases) {
        const RgbImage image = make_image(c.width, c.height, grey_pixels(c.levels));
        std::vector<uint8_t> indices(c.levels.size());
        ASSERT_EQ(map_dithered(image, palette, 4, indices.data()), CONVERT_OK) << c.name;
        EXPECT_EQ(indices, c.indices) << c.name;
    }
}

TEST(Dithering, PaletteColoursPassNoErrorOn) {
    Palette palette;
    fixed_palette(palette);
    const int w = 37;
    const int h = 23;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> expected;
    const std::vector<uint8_t> noise = noise_pixels(w, h, 1, 3);
    for (uint8_t n : noise) {
        const Rgb& e = palette.entries[n % 16];
        rgb.insert(rgb.end(), {e.r, e.g, e.b});
        expected.push_back(static_cast<uint8_t>(100 + n % 16));
    }
    std::vector<uint8_t> indices(expected.size());
    ASSERT_EQ(map_dithered(make_image(w, h, rgb), palette, 100, indices.data()), CONVERT_OK);
    EXPECT_EQ(indices, expected);
}

TEST(Quantise, ExactPaletteForFewCellsNoDithering) {
    const RgbImage image = make_image(2, 2, {255, 255, 255, 0, 0, 0, 20, 40, 60, 3, 4, 5});
    IndexedImage result;
    ASSERT_EQ(quantise_image(image, 10, 256, false, result), CONVERT_OK);
    EXPECT_EQ(result.first_index, 10);
    EXPECT_EQ(palette_bytes(result.palette), (std::vector<uint8_t>{0, 0, 0, 17, 34, 68, 255, 255, 255}));
    EXPECT_EQ(indices_of(result), (std::vector<uint8_t>{12, 10, 11, 10}));
}

TEST(Quantise, ExactPaletteWhenCellsEqualColours) {
    const RgbImage image = make_image(3, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255});
    IndexedImage result;
    ASSERT_EQ(quantise_image(image, 0, 3, false, result), CONVERT_OK);
    EXPECT_EQ(palette_bytes(result.palette), (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));
    EXPECT_EQ(indices_of(result), (std::vector<uint8_t>{2, 1, 0}));
}

TEST(Quantise, OneColourMedianCutMapsEverythingToFirstSlot) {
    const RgbImage image = make_image(2, 2, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255});
    IndexedImage result;
    ASSERT_EQ(quantise_image(image, 7, 1, false, result), CONVERT_OK);
    EXPECT_EQ(palette_bytes(result.palette), (std::vector<uint8_t>{187, 0, 68}));
    EXPECT_EQ(indices_of(result), (std::vector<uint8_t>{7, 7, 7, 7}));
}

TEST(Quantise, MedianCutIndicesStayInsideTheirSlots) {
    const int w = 64;
    const int h = 48;
    const RgbImage image = make_image(w, h, noise_pixels(w, h, 3, 11));
    IndexedImage result;
    ASSERT_EQ(quantise_image(image, 200, 56, false, result), CONVERT_OK);
    EXPECT_EQ(result.palette.size, 56);
    for (uint8_t index : indices_of(result)) {
        ASSERT_GE(index, 200);
        ASSERT_LT(index, 256);
    }
}

// A grey field with a few other colours: the fixed set has no grey near 128,
// so the field comes out as one index when mapped directly and as a mix when
// dithered.
std::set<uint8_t> grey_field_indices(int other_cells) {
    const int w = 40;
    const int h = 40;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 128);
    int added = 0;
    for (int cell = 0; cell < 4096 && added < other_cells; cell += 61) {
        if (cell == colour_cell(128, 128, 128)) continue;
        rgb[added * 3] = static_cast<uint8_t>((cell >> 8) * 17);
        rgb[added * 3 + 1] = static_cast<uint8_t>((cell >> 4 & 15) * 17);
        rgb[added * 3 + 2] = static_cast<uint8_t>((cell & 15) * 17);
        ++added;
    }
    IndexedImage result;
    EXPECT_EQ(quantise_image(make_image(w, h, rgb), 3, 256, true, result), CONVERT_OK);
    EXPECT_EQ(result.palette.size, 16);
    const std::vector<uint8_t> indices = indices_of(result);
    return std::set<uint8_t>(indices.begin() + w * (h / 2), indices.end());
}

TEST(Quantise, FixedPaletteDithersOnlyAbove64Cells) {
    EXPECT_EQ(grey_field_indices(63).size(), 1u);  // 64 cells with the grey
    EXPECT_GT(grey_field_indices(64).size(), 1u);  // 65 cells
}

TEST(Quantise, FixedPaletteBlackAndWhite) {
    const RgbImage image = make_image(2, 1, {0, 0, 0, 255, 255, 255});
    IndexedImage result;
    ASSERT_EQ(quantise_image(image, 240, 1, true, result), CONVERT_OK);
    EXPECT_EQ(indices_of(result), (std::vector<uint8_t>{240, 247}));
}

}  // namespace
