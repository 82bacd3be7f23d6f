/*
 * Supplies the tests with scratch directories, conversions between files, byte vectors and images,
 * and a way to run the program under a deadline. Results can be checked by a full decode through
 * stb_image or by reading BMP fields at their fixed offsets. The little-endian readers use checked
 * access, so a truncated file throws instead of being read past its end.
 */
#include "test_support.h"

#include <cstring>
#include <fstream>

#include "tests/support/run_command.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

// Allocation tests ask for impossible sizes; the sanitizer must hand back
// null as the C library does instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source file.
const std::string USAGE_TEXT =
    "pavimo bmp QUELLE ZIEL.BMP --erste E --farben N --breite B --hoehe H [--fest 1]\n"
    "pavimo png|jpg QUELLE ZIEL [--qualitaet 90]\n"
    "pavimo ppm QUELLE ZIEL.PPM --breite B --hoehe H\n";

namespace {

constexpr int PROGRAM_DEADLINE_SECONDS = 120;

}  // namespace

TempDir::TempDir() {
    static int counter = 0;
    // The process id keeps parallel test programs apart and the counter keeps directories within
    // one program apart. Process ids are reused, so leftovers under the same name are removed
    // before the directory is created.
    path = std::filesystem::temp_directory_path() /
           ("pavimo_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::file(const std::string& name) const { return (path / name).string(); }

// The buffer is sized from rgb, not from the dimensions. The two must agree, because image_bytes
// later reads as many bytes as width and height call for.
RgbImage make_image(int width, int height, const std::vector<uint8_t>& rgb) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels = allocate_buffer<uint8_t>(rgb.size());
    std::memcpy(image.pixels.get(), rgb.data(), rgb.size());
    return image;
}

std::vector<uint8_t> image_bytes(const RgbImage& image) {
    const uint8_t* p = image.pixels.get();
    return std::vector<uint8_t>(p, p + rgb_image_bytes(image.width, image.height));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string bytes = read_file(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Decoded decode_rgb(const std::vector<uint8_t>& file) {
    Decoded decoded;
    int channels = 0;
    // The last argument makes stb_image convert grey or alpha pictures to three channels; channels
    // receives the file's own count and is not used. On failure ok stays false and rgb stays
    // empty.
    uint8_t* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &decoded.width, &decoded.height,
                                            &channels, 3);
    if (pixels == nullptr) return decoded;
    decoded.ok = true;
    decoded.rgb.assign(pixels, pixels + static_cast<size_t>(decoded.width) * decoded.height * 3);
    stbi_image_free(pixels);
    return decoded;
}

uint16_t le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    // The upper half is widened to unsigned before the shift, so values from 0x8000 up do not run
    // into the sign bit.
    return le16(bytes, at) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16;
}

std::vector<uint8_t> bmp_indices(const std::vector<uint8_t>& file) {
    const uint32_t width = le32(file, 18);
    const uint32_t height = le32(file, 22);
    const uint32_t offset = le32(file, 10);
    // BMP rows are padded to a multiple of four bytes, so a width of 5 takes 8. Rows are stored
    // bottom up, hence the row height - 1 - y below, and each pixel is one index byte.
    const uint32_t row_bytes = (width + 3) / 4 * 4;
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = offset + static_cast<size_t>(height - 1 - y) * row_bytes;
        for (uint32_t x = 0; x < width; ++x) indices.push_back(file.at(row + x));
    }
    return indices;
}

Rgb bmp_slot(const std::vector<uint8_t>& file, int slot) {
    // The table follows the 14-byte file header and the 40-byte info header. Entries are four
    // bytes in the order blue, green, red, reserved, so slot 2 starts at 62 and its red is at 64.
    const size_t at = 54 + static_cast<size_t>(slot) * 4;
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

ProgramRun run_pavimo(const std::vector<std::string>& args) {
    // The program may be a sanitizer build: it must report running out of memory in its own
    // words rather than be stopped by the sanitizer. A hang counts as a failure; `timeout`
    // ends the program so the suite goes on.
    const std::string command = "ASAN_OPTIONS=allocator_may_return_null=1 timeout -s KILL " +
                                std::to_string(PROGRAM_DEADLINE_SECONDS) + " " + program_command(PAVIMO_PATH, args);
    const CommandResult result = run_command(command);
    ProgramRun run;
    // A run that hits the deadline counts as killed too: with KILL, timeout ends with 137, which
    // is 128 + 9, and not with its usual 124.
    run.exited = result.status < 128;  // run_command gives 128 + signal for a killed program
    run.status = run.exited ? result.status : -1;
    run.out = result.out;
    run.err = result.err;
    return run;
}
