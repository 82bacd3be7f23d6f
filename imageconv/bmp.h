// Our 8-bit indexed BMP: 256-entry colour table, rows bottom up, each padded
// to a multiple of four bytes.
#pragma once

#include "imageconv/palette.h"

constexpr int BMP_HEADER_BYTES = 1078;

// Bytes per stored row: the width rounded up to a multiple of 4.
uint64_t bmp_row_bytes(int width);

// Writes the picture with its palette in slots first_index on, every other
// slot black. Every write and the close are checked, so that a full disk
// never passes for success.
ConvertStatus write_bmp(const char* path, const IndexedImage& image);
