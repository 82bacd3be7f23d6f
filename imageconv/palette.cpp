/*
 * Turns an RGB picture into palette indices, with quantise_image steering the steps. It counts the
 * pixels per 4-bit cell, lists the cells in use, fills a palette from them or from the fixed set,
 * and then writes one index per pixel. Palettes are built from cells, while the nearest and
 * dithered mappings compare full 8-bit channels. The histogram must be filled before the cell
 * list, and map_exact must get the same list as exact_palette, because a cell's position in it is
 * its palette entry. Working data passes through the arguments; the tables shared here are
 * constant.
 */
#include "imageconv/palette.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int NIBBLE_MAX = 15;
constexpr int CHANNEL_MAX = 255;
// A nibble n stands for the 8-bit value n * 17 (0x0 -> 0, 0xF -> 255).
constexpr int NIBBLE_TO_CHANNEL = 17;

// Weights of the colour distance: the eye is most sensitive to green and
// least to blue.
constexpr int WEIGHT_R = 3;
constexpr int WEIGHT_G = 4;
constexpr int WEIGHT_B = 2;

// Floyd-Steinberg shares of the error, in sixteenths.
constexpr int SHARE_AHEAD = 7;
constexpr int SHARE_BEHIND_BELOW = 3;
constexpr int SHARE_BELOW = 5;
constexpr int SHARE_AHEAD_BELOW = 1;
// Equals the sum of the four shares, 7 + 3 + 5 + 1, so a pixel's error is handed on whole; change
// a share and this must follow.
constexpr int SHARE_TOTAL = 16;

// The fixed set, one hexadecimal digit per channel.
constexpr uint16_t FIXED_COLOURS[FIXED_PALETTE_SIZE] = {
    0x000, 0x125, 0x725, 0x085, 0xA53, 0x554, 0xCCC, 0xFFE, 0xF05, 0xFA0, 0xFE2, 0x0E3, 0x2AF, 0x879, 0xF7A, 0xFCA,
};

// Channel 0 is the top digit and channel 2 the lowest: 0xA53 gives 10, 5 and 3. The digits of
// FIXED_COLOURS are laid out the same way and are read through this too.
int cell_channel(int cell, int channel) { return (cell >> (4 * (2 - channel))) & NIBBLE_MAX; }

// The struct lets a constexpr function return the array, which C++ does not allow for a bare one.
struct NibbleTable {
    uint8_t nibble[CHANNEL_MAX + 1];
};

constexpr NibbleTable make_nibble_table() {
    NibbleTable table{};
    // Adding 127 before the division rounds to the nearest nibble: 8 gives 247 / 255 = 0 and 9
    // gives 262 / 255 = 1. A widened nibble n * 17 comes back as n.
    for (int v = 0; v <= CHANNEL_MAX; ++v) table.nibble[v] = static_cast<uint8_t>((NIBBLE_MAX * v + 127) / CHANNEL_MAX);
    return table;
}

constexpr NibbleTable NIBBLES = make_nibble_table();

// Three nibbles of at most 15 give at most 4095, so the result can index any array of CELL_COUNT
// without a check.
int pixel_cell(const uint8_t* p) {
    return NIBBLES.nibble[p[0]] << 8 | NIBBLES.nibble[p[1]] << 4 | NIBBLES.nibble[p[2]];
}

// A half-open range [start, end) of the working cell array in median_cut. The boxes cover that
// array without gaps or overlap, so sorting inside one leaves the others intact.
struct CutBox {
    int start;
    int end;
};

// The box to split next and the channel to split it along, or -1 when every
// box holds a single cell.
struct CutChoice {
    int box = -1;
    int axis = 0;
};

CutChoice choose_box(const Histogram& histogram, const uint16_t* cells, const CutBox* boxes, int box_count) {
    CutChoice choice;
    double best_score = 0.0;
    for (int b = 0; b < box_count; ++b) {
        if (boxes[b].end - boxes[b].start < 2) continue;
        // The limits start crossed over so that the first cell replaces both.
        int low[3] = {NIBBLE_MAX, NIBBLE_MAX, NIBBLE_MAX};
        int high[3] = {0, 0, 0};
        uint64_t total = 0;
        for (int i = boxes[b].start; i < boxes[b].end; ++i) {
            for (int c = 0; c < 3; ++c) {
                const int v = cell_channel(cells[i], c);
                low[c] = std::min(low[c], v);
                high[c] = std::max(high[c], v);
            }
            total += histogram.counts[cells[i]];
        }
        const int range_r = high[0] - low[0];
        const int range_g = high[1] - low[1];
        const int range_b = high[2] - low[2];
        int axis = 2;
        // Equal ranges favour red, then green, then blue.
        if (range_r >= range_g && range_r >= range_b) {
            axis = 0;
        } else if (range_g >= range_b) {
            axis = 1;
        }
        const int range = std::max({range_r, range_g, range_b});
        // Pixel count times widest range: 100 pixels over a range of 3 score 300 and go before 20
        // pixels over a range of 14, which score 280.
        const double score = static_cast<double>(total) * range;
        // The first box that can be split is taken whatever its score; after that only a higher
        // score wins, so ties stay with the lower box number.
        if (choice.box < 0 || score > best_score) {
            choice = {b, axis};
            best_score = score;
        }
    }
    return choice;
}

}  // namespace

// The value indexes the table directly, so it must lie in 0 to 255.
int channel_nibble(int value) { return NIBBLES.nibble[value]; }

int colour_cell(int r, int g, int b) { return channel_nibble(r) << 8 | channel_nibble(g) << 4 | channel_nibble(b); }

void build_histogram(const RgbImage& image, Histogram& histogram) {
    // Clearing first lets a caller reuse a histogram without carrying over old counts.
    std::fill(std::begin(histogram.counts), std::end(histogram.counts), 0u);
    const uint64_t pixel_count = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    const uint8_t* p = image.pixels.get();
    for (uint64_t i = 0; i < pixel_count; ++i, p += RGB_CHANNELS) ++histogram.counts[pixel_cell(p)];
}

void build_cell_list(const Histogram& histogram, CellList& list) {
    list.length = 0;
    for (int cell = 0; cell < CELL_COUNT; ++cell) {
        if (histogram.counts[cell] != 0) list.cells[list.length++] = static_cast<uint16_t>(cell);
    }
}

void exact_palette(const CellList& list, Palette& palette) {
    // Entries past PALETTE_SLOTS are dropped, so the palette covers the whole list only when that
    // has at most 256 cells.
    palette.size = std::min(list.length, PALETTE_SLOTS);
    for (int j = 0; j < palette.size; ++j) {
        const int cell = list.cells[j];
        palette.entries[j] = {static_cast<uint8_t>(cell_channel(cell, 0) * NIBBLE_TO_CHANNEL),
                              static_cast<uint8_t>(cell_channel(cell, 1) * NIBBLE_TO_CHANNEL),
                              static_cast<uint8_t>(cell_channel(cell, 2) * NIBBLE_TO_CHANNEL)};
    }
}

// An empty list leaves one empty box, which cannot be split and becomes a single black entry.
void median_cut(const Histogram& histogram, const CellList& list, int colours, Palette& palette) {
    const int wanted = std::clamp(colours, 1, PALETTE_SLOTS);
    uint16_t cells[CELL_COUNT];
    // Sorting works on a copy, so the caller's list keeps its ascending order.
    std::copy(list.cells, list.cells + list.length, cells);
    CutBox boxes[PALETTE_SLOTS];
    boxes[0] = {0, list.length};
    int box_count = 1;

    while (box_count < wanted) {
        const CutChoice choice = choose_box(histogram, cells, boxes, box_count);
        if (choice.box < 0) break;
        CutBox& box = boxes[choice.box];
        const int axis = choice.axis;
        // Ties on the axis are broken by cell number, which gives distinct cells one possible
        // order and makes the palette independent of how std::sort treats equal elements.
        std::sort(cells + box.start, cells + box.end, [axis](uint16_t a, uint16_t b) {
            const int va = cell_channel(a, axis);
            const int vb = cell_channel(b, axis);
            return va != vb ? va < vb : a < b;
        });
        uint64_t total = 0;
        for (int i = box.start; i < box.end; ++i) total += histogram.counts[cells[i]];
        const double half = static_cast<double>(total) / 2.0;
        // Both parts keep at least one cell: the cut lies after the
        // second-to-last cell at the latest.
        int cut = box.end - 1;
        uint64_t running = 0;
        // Cuts after the cell that brings the running count to half. Counts 5, 1, 1, 1 have a half
        // of 4 and are cut after the first cell; 1, 1, 1, 9 never reach 6 in this loop, so the
        // last cell is split off alone.
        for (int i = box.start; i < box.end - 1; ++i) {
            running += histogram.counts[cells[i]];
            if (static_cast<double>(running) >= half) {
                cut = i + 1;
                break;
            }
        }
        // The second part is numbered after every existing box.
        boxes[box_count++] = {cut, box.end};
        // Must come after the new box has taken over the old end.
        box.end = cut;
    }

    palette.size = box_count;
    for (int j = 0; j < box_count; ++j) {
        uint64_t weight = 0;
        uint64_t sum[3] = {0, 0, 0};
        for (int i = boxes[j].start; i < boxes[j].end; ++i) {
            const uint64_t count = histogram.counts[cells[i]];
            weight += count;
            for (int c = 0; c < 3; ++c) sum[c] += count * static_cast<uint64_t>(cell_channel(cells[i], c));
        }
        uint8_t value[3] = {0, 0, 0};
        // The mean is rounded as a nibble and then widened: one pixel at 3 and one at 4 give (14 +
        // 2) / 4 = 4, stored as 68.
        for (int c = 0; c < 3; ++c) {
            // floor(mean + 1/2) without leaving the integers.
            const uint64_t rounded = weight == 0 ? 0 : (2 * sum[c] + weight) / (2 * weight);
            value[c] = static_cast<uint8_t>(rounded * NIBBLE_TO_CHANNEL);
        }
        palette.entries[j] = {value[0], value[1], value[2]};
    }
}

void fixed_palette(Palette& palette) {
    palette.size = FIXED_PALETTE_SIZE;
    for (int j = 0; j < FIXED_PALETTE_SIZE; ++j) {
        const int digits = FIXED_COLOURS[j];
        palette.entries[j] = {static_cast<uint8_t>(cell_channel(digits, 0) * NIBBLE_TO_CHANNEL),
                              static_cast<uint8_t>(cell_channel(digits, 1) * NIBBLE_TO_CHANNEL),
                              static_cast<uint8_t>(cell_channel(digits, 2) * NIBBLE_TO_CHANNEL)};
    }
}

// With channels in 0 to 255 the distance is at most 9 * 255 * 255 = 585225, well inside an int. An
// empty palette yields 0.
int nearest_colour(const Palette& palette, int r, int g, int b) {
    int best = 0;
    int best_distance = INT_MAX;
    for (int k = 0; k < palette.size; ++k) {
        const Rgb& e = palette.entries[k];
        // Partial sums only grow, so an entry can be dropped as soon as one
        // reaches the best distance; only a strictly smaller one wins.
        const int dr = r - e.r;
        int distance = WEIGHT_R * dr * dr;
        if (distance >= best_distance) continue;
        const int dg = g - e.g;
        distance += WEIGHT_G * dg * dg;
        if (distance >= best_distance) continue;
        const int db = b - e.b;
        distance += WEIGHT_B * db * db;
        if (distance >= best_distance) continue;
        best = k;
        best_distance = distance;
        // Nothing later can be strictly below zero.
        if (distance == 0) break;
    }
    return best;
}

void map_exact(const RgbImage& image, const CellList& list, int first_index, uint8_t* indices) {
    // The inverse of the list, from cell to position. A cell that is not listed would read as 0,
    // so the list must come from this same picture.
    uint16_t position[CELL_COUNT] = {};
    for (int j = 0; j < list.length; ++j) position[list.cells[j]] = static_cast<uint16_t>(j);
    const uint64_t pixel_count = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    const uint8_t* p = image.pixels.get();
    for (uint64_t i = 0; i < pixel_count; ++i, p += RGB_CHANNELS) {
        // The cast keeps only the low eight bits, so first_index plus the last position must not
        // exceed 255.
        indices[i] = static_cast<uint8_t>(first_index + position[pixel_cell(p)]);
    }
}

void map_nearest(const RgbImage& image, const Palette& palette, int first_index, uint8_t* indices) {
    const uint64_t pixel_count = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    const uint8_t* p = image.pixels.get();
    for (uint64_t i = 0; i < pixel_count; ++i, p += RGB_CHANNELS) {
        indices[i] = static_cast<uint8_t>(first_index + nearest_colour(palette, p[0], p[1], p[2]));
    }
}

ConvertStatus map_dithered(const RgbImage& image, const Palette& palette, int first_index, uint8_t* indices) {
    const int64_t width = image.width;
    // Positions 0 and width + 1 are margins: errors pushed past either edge
    // land there and are never read.
    const uint64_t row_length = (static_cast<uint64_t>(width) + 2) * RGB_CHANNELS;
    Buffer<int32_t> rows = allocate_buffer<int32_t>(2 * row_length);
    if (!rows) return CONVERT_OUT_OF_MEMORY;
    int32_t* current = rows.get();
    int32_t* next = rows.get() + row_length;
    std::fill(current, current + 2 * row_length, 0);

    for (int64_t y = 0; y < image.height; ++y) {
        // After the swap this row still holds the errors of the row just finished.
        std::fill(next, next + row_length, 0);
        const bool left_to_right = y % 2 == 0;
        const int64_t d = left_to_right ? 1 : -1;
        const uint8_t* source_row = image.pixels.get() + y * width * RGB_CHANNELS;
        uint8_t* index_row = indices + y * width;
        for (int64_t step = 0; step < width; ++step) {
            const int64_t x = left_to_right ? step : width - 1 - step;
            const int64_t here = (x + 1) * RGB_CHANNELS;
            const int64_t ahead = (x + 1 + d) * RGB_CHANNELS;
            const int64_t behind = (x + 1 - d) * RGB_CHANNELS;
            // Stored errors are in sixteenths and are scaled only here. A stored -20 adds -12 / 16
            // = 0, where a right shift would give -1.
            int adjusted[3];
            for (int c = 0; c < 3; ++c) {
                // C++ division truncates toward zero, as the rounding wants.
                const int value =
                    source_row[x * RGB_CHANNELS + c] + (current[here + c] + SHARE_TOTAL / 2) / SHARE_TOTAL;
                // The error below is measured from this clamped value, so whatever was cut off is
                // not passed on and the sums stay bounded.
                adjusted[c] = std::clamp(value, 0, CHANNEL_MAX);
            }
            const int k = nearest_colour(palette, adjusted[0], adjusted[1], adjusted[2]);
            index_row[x] = static_cast<uint8_t>(first_index + k);
            const Rgb& entry = palette.entries[k];
            const int error[3] = {adjusted[0] - entry.r, adjusted[1] - entry.g, adjusted[2] - entry.b};
            for (int c = 0; c < 3; ++c) {
                // An error of 16 stores 112 ahead, which the next step reads back as 7. The other
                // three shares wait in the next row; ahead and behind swap sides with the
                // direction.
                current[ahead + c] += SHARE_AHEAD * error[c];
                next[behind + c] += SHARE_BEHIND_BELOW * error[c];
                next[here + c] += SHARE_BELOW * error[c];
                next[ahead + c] += SHARE_AHEAD_BELOW * error[c];
            }
        }
        std::swap(current, next);
    }
    return CONVERT_OK;
}

// The size and indices of the result are set only on success, but a failure while dithering leaves
// first_index and the palette already changed.
ConvertStatus quantise_image(const RgbImage& image, int first_index, int colours, bool fixed, IndexedImage& result) {
    Histogram histogram;
    CellList list;
    build_histogram(image, histogram);
    build_cell_list(histogram, list);
    Buffer<uint8_t> indices =
        allocate_buffer<uint8_t>(static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height));
    if (!indices) return CONVERT_OUT_OF_MEMORY;

    result.first_index = first_index;
    ConvertStatus status = CONVERT_OK;
    if (fixed) {
        fixed_palette(result.palette);
        // With few distinct cells each pixel simply takes its nearest fixed colour, so equal
        // pixels get equal indices.
        if (list.length > FIXED_DITHER_ABOVE_CELLS) {
            status = map_dithered(image, result.palette, first_index, indices.get());
        } else {
            map_nearest(image, result.palette, first_index, indices.get());
        }
    } else if (list.length <= colours) {
        // Every cell gets its own entry here, which relies on colours being at most PALETTE_SLOTS.
        exact_palette(list, result.palette);
        map_exact(image, list, first_index, indices.get());
    } else {
        median_cut(histogram, list, colours, result.palette);
        status = map_dithered(image, result.palette, first_index, indices.get());
    }
    if (status != CONVERT_OK) return status;
    result.width = image.width;
    result.height = image.height;
    result.indices = std::move(indices);
    return CONVERT_OK;
}
