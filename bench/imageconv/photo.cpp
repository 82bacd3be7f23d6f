/*
 * Computes a synthetic RGB picture from sine gradients plus pseudo-random noise and encodes it as
 * a JPEG. The pixel buffer is built whole in memory and then handed to the encoder. A fixed seed
 * makes the result repeatable, so timings taken on it can be compared between runs.
 */
#include "photo.h"

#include <algorithm>
#include <cmath>

#include <stb/stb_image_write.h>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int NOISE_AMPLITUDE = 12;  // +-12 levels, like a phone camera in dim light

}  // namespace

std::vector<uint8_t> make_photo_pixels(int width, int height) {
    // The cast comes first so that the whole product is computed in size_t; 4000 x 3000 x 3 gives
    // 36,000,000 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    uint32_t state = 12345;
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            // A sky-to-ground gradient with a few soft blobs of colour.
            const double base[3] = {
                90 + 120 * v + 40 * std::sin(2 * PI * (u * 1.5 + v * 0.5)),
                140 - 30 * v + 50 * std::sin(2 * PI * (u * 0.7 - v * 1.2)) * std::cos(PI * v),
                200 - 150 * v + 30 * std::cos(2 * PI * (u * 2.3 + v * 0.9)),
            };
            for (double channel : base) {
                state = state * 1664525u + 1013904223u;
                // Uses the top byte, since the low bits of such a generator repeat quickly. A byte
                // of 255 gives 255 % 25 - 12 = -7.
                const int noise = static_cast<int>(state >> 24) % (2 * NOISE_AMPLITUDE + 1) - NOISE_AMPLITUDE;
                // Red can approach 90 + 120 + 40 + 12 = 262, which would wrap in a byte without
                // the clamp.
                pixels[at++] = static_cast<uint8_t>(std::clamp(static_cast<int>(channel) + noise, 0, 255));
            }
        }
    }
    return pixels;
}

bool write_photo_jpeg(const char* path, int width, int height) {
    const std::vector<uint8_t> pixels = make_photo_pixels(width, height);
    return stbi_write_jpg(path, width, height, 3, pixels.data(), PHOTO_JPEG_QUALITY) != 0;
}
