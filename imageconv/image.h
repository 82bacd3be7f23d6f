// Pictures in memory and the results every conversion step reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

// Result of a conversion step; the program frame turns it into a message.
enum ConvertStatus {
    CONVERT_OK,
    CONVERT_BAD_ARGUMENTS,
    CONVERT_CANNOT_READ,
    CONVERT_CANNOT_WRITE,
    CONVERT_OUT_OF_MEMORY,
};

// A heap block together with the function that releases it: stb_image's
// buffers and our own ones both come from malloc-style allocators.
template <typename T> using Buffer = std::unique_ptr<T[], void (*)(void*)>;

template <typename T> Buffer<T> empty_buffer() { return Buffer<T>(nullptr, std::free); }

// Allocates count elements, or returns an empty buffer when the size does
// not fit in memory; pictures from hostile files can claim any size, so the
// byte count is checked for overflow before asking.
template <typename T> Buffer<T> allocate_buffer(uint64_t count) {
    static_assert(std::is_trivial_v<T>, "malloc leaves elements unconstructed");
    if (count > SIZE_MAX / sizeof(T)) return empty_buffer<T>();
    const size_t bytes = count == 0 ? 1 : static_cast<size_t>(count) * sizeof(T);
    return Buffer<T>(static_cast<T*>(std::malloc(bytes)), std::free);
}

// 8-bit RGB, three bytes per pixel, rows top to bottom without gaps.
struct RgbImage {
    int width = 0;
    int height = 0;
    Buffer<uint8_t> pixels = empty_buffer<uint8_t>();
};

constexpr int RGB_CHANNELS = 3;

inline uint64_t rgb_image_bytes(int width, int height) {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * RGB_CHANNELS;
}
