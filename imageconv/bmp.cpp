/*
 * Writes an indexed picture as a BMP file: one fixed-size header with its colour table, then the
 * pixel rows. write_bmp works out the sizes and refuses a picture too large for the header's
 * fields before it opens the target, so a refusal touches no file. build_header then fills the
 * header in memory through the little-endian put helpers. The rows follow from last to first, and
 * one flag carries a failed write through to the returned status.
 */
#include "imageconv/bmp.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int FILE_HEADER_BYTES = 14;
constexpr int INFO_HEADER_BYTES = 40;
constexpr int COLOUR_TABLE_OFFSET = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
constexpr int COLOUR_ENTRY_BYTES = 4;
static_assert(COLOUR_TABLE_OFFSET + PALETTE_SLOTS * COLOUR_ENTRY_BYTES == BMP_HEADER_BYTES);
constexpr int PLANES = 1;
constexpr int BITS_PER_PIXEL = 8;
constexpr int COMPRESSION_NONE = 0;
// 72 dots per inch, in pixels per metre.
constexpr int RESOLUTION_PER_METRE = 2835;
constexpr int ROW_ALIGNMENT = 4;
// The largest size the 32-bit size fields can state.
constexpr uint64_t BMP_SIZE_LIMIT = UINT32_MAX;

// Stores the low byte first whatever the host's byte order: 1078 (0x0436) becomes 0x36, 0x04.
void put_u16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

void build_header(const IndexedImage& image, uint64_t image_bytes, uint8_t* header) {
    // Clearing first leaves the reserved fields, the fourth byte of each colour entry and the
    // unfilled slots at zero.
    std::fill(header, header + BMP_HEADER_BYTES, 0);
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<uint32_t>(BMP_HEADER_BYTES + image_bytes));
    put_u32(header + 10, BMP_HEADER_BYTES);
    put_u32(header + 14, INFO_HEADER_BYTES);
    put_u32(header + 18, static_cast<uint32_t>(image.width));
    // Positive height: the rows are stored bottom row first.
    put_u32(header + 22, static_cast<uint32_t>(image.height));
    put_u16(header + 26, PLANES);
    put_u16(header + 28, BITS_PER_PIXEL);
    put_u32(header + 30, COMPRESSION_NONE);
    put_u32(header + 34, static_cast<uint32_t>(image_bytes));
    put_u32(header + 38, RESOLUTION_PER_METRE);
    put_u32(header + 42, RESOLUTION_PER_METRE);
    put_u32(header + 46, PALETTE_SLOTS);
    put_u32(header + 50, 0);
    for (int j = 0; j < image.palette.size; ++j) {
        const int slot = image.first_index + j;
        // Skipped because its bytes would land outside the colour table. With first_index 16,
        // entry 2 goes to slot 18, at byte 54 + 18 * 4 = 126.
        if (slot < 0 || slot >= PALETTE_SLOTS) continue;
        const Rgb& colour = image.palette.entries[j];
        uint8_t* entry = header + COLOUR_TABLE_OFFSET + slot * COLOUR_ENTRY_BYTES;
        entry[0] = colour.b;
        entry[1] = colour.g;
        entry[2] = colour.r;
    }
}

}  // namespace

uint64_t bmp_row_bytes(int width) {
    // Integer division drops the remainder: width 5 gives 8 / 4 * 4 = 8, width 8 stays 8.
    return (static_cast<uint64_t>(width) + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
}

ConvertStatus write_bmp(const char* path, const IndexedImage& image) {
    const uint64_t row_bytes = bmp_row_bytes(image.width);
    const uint64_t image_bytes = row_bytes * static_cast<uint64_t>(image.height);
    // Subtracting the header size here keeps the total file size in build_header from wrapping at
    // 32 bits.
    if (image_bytes > BMP_SIZE_LIMIT - BMP_HEADER_BYTES) return CONVERT_CANNOT_WRITE;
    uint8_t header[BMP_HEADER_BYTES];
    build_header(image, image_bytes, header);

    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return CONVERT_CANNOT_WRITE;
    bool written = std::fwrite(header, 1, BMP_HEADER_BYTES, file) == BMP_HEADER_BYTES;
    // Rows go out straight from the index image, followed by their padding,
    // so the writer needs no row buffer of its own.
    static constexpr uint8_t padding[ROW_ALIGNMENT] = {};
    const uint64_t width = static_cast<uint64_t>(image.width);
    const uint64_t pad = row_bytes - width;
    for (int64_t y = image.height - 1; written && y >= 0; --y) {
        const uint8_t* row = image.indices.get() + static_cast<uint64_t>(y) * width;
        written = std::fwrite(row, 1, width, file) == width;
        if (written && pad != 0) written = std::fwrite(padding, 1, pad, file) == pad;
    }
    // Runs after a failed write too, so the handle is released; buffered bytes may reach the disk
    // only now, so its result counts.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? CONVERT_OK : CONVERT_CANNOT_WRITE;
}
