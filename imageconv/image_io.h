// Reading any picture stb_image decodes, and the png, jpg and ppm outputs.
#pragma once

#include "imageconv/image.h"
#include "imageconv/source_check.h"

// Loads path as 8-bit RGB; a picture with an alpha channel is put onto black.
// CONVERT_CANNOT_READ when the file cannot be opened or decoded, or when decoding it would
// take more than `decode_limit` bytes (decode_bytes), which is checked before decoding.
ConvertStatus load_image(const char* path, RgbImage& image, uint64_t decode_limit = DECODE_LIMIT_DEFAULT);

// Puts RGBA pixels onto black in place and drops alpha, leaving packed RGB.
void flatten_alpha_onto_black(uint8_t* pixels, uint64_t pixel_count);

// Encoders of stb_image_write at the picture's own size, and a binary P6 file.
// Every write and the close are checked, so that a full disk never passes for
// success.
ConvertStatus write_png(const char* path, const RgbImage& image);
ConvertStatus write_jpg(const char* path, const RgbImage& image, int quality);
ConvertStatus write_ppm(const char* path, const RgbImage& image);
