// Fixtures for the image converter tests: pictures built by code, encoded
// with stb_image_write, decoded by stb_image, and runs of the pavimo program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageconv/image.h"
#include "imageconv/palette.h"
#include "tests/imageconv/picture_files.h"

// A directory of its own for one test, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const;
};

RgbImage make_image(int width, int height, const std::vector<uint8_t>& rgb);
std::vector<uint8_t> image_bytes(const RgbImage& image);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// stb_image as the independent decoder, always to RGB.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
Decoded decode_rgb(const std::vector<uint8_t>& file);

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at);
uint16_t le16(const std::vector<uint8_t>& bytes, size_t at);

// The index image of one of our BMP files, rows top to bottom.
std::vector<uint8_t> bmp_indices(const std::vector<uint8_t>& file);
// Colour-table slot as R, G, B.
Rgb bmp_slot(const std::vector<uint8_t>& file, int slot);

struct ProgramRun {
    bool exited = false;  // false: killed by a signal or hung
    int status = -1;
    std::string out;
    std::string err;
};
ProgramRun run_pavimo(const std::vector<std::string>& args);

extern const std::string USAGE_TEXT;
