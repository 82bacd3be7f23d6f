// Choosing a palette of at most 256 colours for a picture and mapping its
// pixels to palette slots: exact colours, median cut or the fixed 16-colour
// set, by direct lookup, nearest colour or serpentine Floyd-Steinberg.
#pragma once

#include "imageconv/image.h"

constexpr int PALETTE_SLOTS = 256;
// A cell is a colour at 4 bits per channel: R4 * 256 + G4 * 16 + B4.
constexpr int CELL_COUNT = 4096;
constexpr int FIXED_PALETTE_SIZE = 16;
// Beyond this many distinct cells the fixed palette needs dithering to keep
// gradients from banding.
constexpr int FIXED_DITHER_ABOVE_CELLS = 64;

struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

struct Palette {
    int size = 0;
    Rgb entries[PALETTE_SLOTS] = {};
};

struct Histogram {
    uint32_t counts[CELL_COUNT] = {};
};

// The cells with a non-zero count, ascending (the median cut reorders them).
struct CellList {
    int length = 0;
    uint16_t cells[CELL_COUNT] = {};
};

// The result of quantising: one byte per pixel (first_index + palette entry),
// rows top to bottom, and the palette that goes to slots first_index on.
struct IndexedImage {
    int width = 0;
    int height = 0;
    Buffer<uint8_t> indices = empty_buffer<uint8_t>();
    int first_index = 0;
    Palette palette;
};

// 8-bit channel to 4 bits, rounded: 0-8 -> 0, 9-25 -> 1, ..., 247-255 -> 15.
int channel_nibble(int value);
int colour_cell(int r, int g, int b);

void build_histogram(const RgbImage& image, Histogram& histogram);
void build_cell_list(const Histogram& histogram, CellList& list);

// One entry per listed cell, each nibble widened by 17.
void exact_palette(const CellList& list, Palette& palette);
// Splits the cell list into at most `colours` boxes and averages each box.
void median_cut(const Histogram& histogram, const CellList& list, int colours, Palette& palette);
void fixed_palette(Palette& palette);

// The entry closest by 3*dR^2 + 4*dG^2 + 2*dB^2; ties go to the earlier entry.
int nearest_colour(const Palette& palette, int r, int g, int b);

// Each pixel gets first_index + the position of its own cell in the list.
void map_exact(const RgbImage& image, const CellList& list, int first_index, uint8_t* indices);
void map_nearest(const RgbImage& image, const Palette& palette, int first_index, uint8_t* indices);
// Serpentine Floyd-Steinberg in integers; CONVERT_OUT_OF_MEMORY when the two
// error rows cannot be allocated.
ConvertStatus map_dithered(const RgbImage& image, const Palette& palette, int first_index, uint8_t* indices);

// Chooses the palette (fixed set when `fixed`, else exact or median cut to
// `colours`) and maps every pixel.
ConvertStatus quantise_image(const RgbImage& image, int first_index, int colours, bool fixed, IndexedImage& result);
