#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

extern char** environ;

// Allocation tests ask for impossible sizes; the sanitizer must hand back
// null as the C library does instead of stopping the program.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

const std::string USAGE_TEXT =
    "pavimo bmp QUELLE ZIEL.BMP --erste E --farben N --breite B --hoehe H [--fest 1]\n"
    "pavimo png|jpg QUELLE ZIEL [--qualitaet 90]\n"
    "pavimo ppm QUELLE ZIEL.PPM --breite B --hoehe H\n";

namespace {

constexpr auto PROGRAM_DEADLINE = std::chrono::seconds(120);

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TempDir::TempDir() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("pavimo_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return (path / name).string();
}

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

std::vector<uint8_t> noise_pixels(int width, int height, int channels, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    uint32_t state = seed;
    for (uint8_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(state >> 24);
    }
    return pixels;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> encode_png(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(append_bytes, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

std::vector<uint8_t> encode_jpg(int width, int height, const std::vector<uint8_t>& rgb, int quality) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, rgb.data(), quality);
    return out;
}

std::vector<uint8_t> encode_bmp(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    stbi_write_bmp_to_func(append_bytes, &out, width, height, 3, rgb.data());
    return out;
}

Decoded decode_rgb(const std::vector<uint8_t>& file) {
    Decoded decoded;
    int channels = 0;
    uint8_t* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &decoded.width,
                                            &decoded.height, &channels, 3);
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
    return le16(bytes, at) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16;
}

std::vector<uint8_t> bmp_indices(const std::vector<uint8_t>& file) {
    const uint32_t width = le32(file, 18);
    const uint32_t height = le32(file, 22);
    const uint32_t offset = le32(file, 10);
    const uint32_t row_bytes = (width + 3) / 4 * 4;
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = offset + static_cast<size_t>(height - 1 - y) * row_bytes;
        for (uint32_t x = 0; x < width; ++x) indices.push_back(file.at(row + x));
    }
    return indices;
}

Rgb bmp_slot(const std::vector<uint8_t>& file, int slot) {
    const size_t at = 54 + static_cast<size_t>(slot) * 4;
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

ProgramRun run_pavimo(const std::vector<std::string>& args) {
    TempDir dir;
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    std::vector<std::string> words = {PAVIMO_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The program may be a sanitizer build; it must report running out of
    // memory in its own words rather than be stopped by the sanitizer.
    std::vector<std::string> env_words;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env_words.emplace_back(*e);
    }
    env_words.emplace_back("ASAN_OPTIONS=allocator_may_return_null=1");
    std::vector<char*> envp;
    for (std::string& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramRun run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;

    // A hang counts as a failure; the child is ended so the suite goes on.
    const auto deadline = std::chrono::steady_clock::now() + PROGRAM_DEADLINE;
    int wait_status = 0;
    while (waitpid(pid, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.exited = WIFEXITED(wait_status);
    run.status = run.exited ? WEXITSTATUS(wait_status) : -1;
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
}
