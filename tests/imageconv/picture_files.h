// Picture files built by code in every format the decoder reads, for the tests and as the
// fuzz targets' seeds. Pixels are packed rows, top to bottom.
#pragma once

#include <cstdint>
#include <vector>

// A picture whose pixels follow a fixed pseudo-random sequence.
std::vector<uint8_t> noise_pixels(int width, int height, int channels, uint32_t seed);

// Encoders of stb_image_write.
std::vector<uint8_t> encode_png(int width, int height, int channels, const std::vector<uint8_t>& pixels);
std::vector<uint8_t> encode_jpg(int width, int height, const std::vector<uint8_t>& rgb, int quality);
std::vector<uint8_t> encode_bmp(int width, int height, const std::vector<uint8_t>& rgb);
std::vector<uint8_t> encode_tga(int width, int height, int channels, const std::vector<uint8_t>& pixels,
                                bool run_length);
// Radiance HDR; run-length scanlines from a width of 8 on.
std::vector<uint8_t> encode_hdr(int width, int height, const std::vector<uint8_t>& rgb);

// Formats written here byte by byte.
// Binary PNM: P5 for one channel, P6 for three; a maxval above 255 stores two bytes per
// sample (each 8-bit sample is repeated in both).
std::vector<uint8_t> encode_pnm(int width, int height, int channels, const std::vector<uint8_t>& pixels,
                                int maxval = 255);
// PNG of 16-bit RGB samples (each 8-bit sample repeated in both bytes), the rows in stored
// deflate blocks.
std::vector<uint8_t> encode_png16(int width, int height, const std::vector<uint8_t>& rgb);
// GIF87a with a grey palette of 256 entries; the LZW codes are all literals, with a clear code
// often enough that they stay 9 bits wide. One channel.
std::vector<uint8_t> encode_gif(int width, int height, const std::vector<uint8_t>& grey);
// Photoshop, 8 bits per channel, RGB, raw planes.
std::vector<uint8_t> encode_psd(int width, int height, const std::vector<uint8_t>& rgb);
// Softimage PIC, RGB in one uncompressed packet per row.
std::vector<uint8_t> encode_pic(int width, int height, const std::vector<uint8_t>& rgb);
