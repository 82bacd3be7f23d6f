// A photo-like test picture: smooth colour gradients with sensor-like noise.
#pragma once

#include <cstdint>
#include <vector>

constexpr int PHOTO_WIDTH = 4000;
constexpr int PHOTO_HEIGHT = 3000;
constexpr int PHOTO_JPEG_QUALITY = 90;

// RGB pixels, rows top to bottom; the same picture on every call.
std::vector<uint8_t> make_photo_pixels(int width, int height);

// Encodes the picture as a JPEG at path; false when writing fails.
bool write_photo_jpeg(const char* path, int width, int height);
