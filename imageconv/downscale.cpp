/*
 * Works out the size a picture takes inside a box and shrinks pixels to such a size. downscale_box
 * cuts the source into a grid of rectangles, one per output pixel, whose edges come from integer
 * division, so neighbours share an edge without gaps. It adds up one band of source rows at a time
 * into per-column sums, then divides each sum by its rectangle's pixel count.
 */
#include "imageconv/downscale.h"

#include <algorithm>

BoxSize fit_to_box(int width, int height, int box_width, int box_height) {
    if (width <= box_width && height <= box_height) return {width, height};
    const int64_t w = width;
    const int64_t h = height;
    const int64_t bw = box_width;
    const int64_t bh = box_height;
    int64_t new_width = 0;
    int64_t new_height = 0;
    // Compares the aspect ratios by cross-multiplying, without fractions. For 1000x500 in 320x240,
    // 160000 < 240000, so the width is the tighter side and the height becomes (160000 + 500) /
    // 1000 = 160.
    if (h * bw < w * bh) {
        new_width = bw;
        new_height = (h * bw + w / 2) / w;
    } else {
        new_height = bh;
        new_width = (w * bh + h / 2) / h;
    }
    // A very flat or narrow picture can round to 0: 1000x1 in a width of 320 gives 820 / 1000 = 0,
    // raised to 1.
    return {static_cast<int>(std::max<int64_t>(new_width, 1)), static_cast<int>(std::max<int64_t>(new_height, 1))};
}

ConvertStatus downscale_box(const RgbImage& source, int new_width, int new_height, RgbImage& result) {
    const int64_t w = source.width;
    const int64_t h = source.height;
    const int64_t out_w = new_width;
    const int64_t out_h = new_height;
    Buffer<uint8_t> output = allocate_buffer<uint8_t>(rgb_image_bytes(new_width, new_height));
    if (!output) return CONVERT_OUT_OF_MEMORY;
    // 64-bit sums: a rectangle can hold more pixels than 32 bits can add up
    // at 255 each when a large picture is shrunk into a tiny box.
    Buffer<uint64_t> sums = allocate_buffer<uint64_t>(static_cast<uint64_t>(out_w) * RGB_CHANNELS);
    if (!sums) return CONVERT_OUT_OF_MEMORY;
    Buffer<int64_t> column = allocate_buffer<int64_t>(static_cast<uint64_t>(out_w) + 1);
    if (!column) return CONVERT_OUT_OF_MEMORY;

    // Holds one edge more than there are columns, the last being w. Shrinking 5 to 2 gives edges
    // 0, 2, 5, so the columns are 2 and 3 pixels wide.
    for (int64_t k = 0; k <= out_w; ++k) column[k] = w * k / out_w;
    const uint8_t* in = source.pixels.get();
    uint8_t* out = output.get();
    for (int64_t i = 0; i < out_h; ++i) {
        const int64_t y0 = h * i / out_h;
        const int64_t y1 = std::max(h * (i + 1) / out_h, y0 + 1);
        std::fill(sums.get(), sums.get() + out_w * RGB_CHANNELS, 0);
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* row = in + y * w * RGB_CHANNELS;
            uint64_t* sum = sums.get();
            for (int64_t k = 0; k < out_w; ++k, sum += RGB_CHANNELS) {
                // At least one pixel wide even if two edges coincide; the count n below must use
                // the same rule, and so is never zero.
                const int64_t x1 = std::max(column[k] + 1, column[k + 1]);
                uint64_t r = 0;
                uint64_t g = 0;
                uint64_t b = 0;
                for (const uint8_t* p = row + column[k] * RGB_CHANNELS; p < row + x1 * RGB_CHANNELS;
                     p += RGB_CHANNELS) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        }
        uint8_t* out_row = out + i * out_w * RGB_CHANNELS;
        const uint64_t* sum = sums.get();
        for (int64_t k = 0; k < out_w; ++k) {
            const uint64_t n = static_cast<uint64_t>(std::max(column[k] + 1, column[k + 1]) - column[k]) *
                               static_cast<uint64_t>(y1 - y0);
            for (int c = 0; c < RGB_CHANNELS; ++c) {
                // Adding n / 2 rounds to nearest: values 10 and 11 give (21 + 1) / 2 = 11.
                out_row[k * RGB_CHANNELS + c] = static_cast<uint8_t>((sum[k * RGB_CHANNELS + c] + n / 2) / n);
            }
        }
    }
    // The result is set only after every allocation has succeeded, so an early return leaves it
    // untouched.
    result.width = new_width;
    result.height = new_height;
    result.pixels = std::move(output);
    return CONVERT_OK;
}
