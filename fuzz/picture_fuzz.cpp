// pavimo's decode-and-convert path on arbitrary bytes, in each mode. The first input byte
// picks the mode and its options; the rest is the picture file, kept in a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imageconv/frame.h"
#include "imageconv/source_check.h"

namespace {

constexpr Mode MODES[] = {MODE_BMP, MODE_PPM, MODE_PNG, MODE_JPG};
// Pictures the checks let through may still be large (a small PNG can hold millions of
// pixels); beyond this only the checks run, so that executions stay fast.
constexpr uint64_t MAX_DECODED_PIXELS = 1u << 20;

Settings settings_from(uint8_t choice) {
    Settings settings;
    settings.box_width = (choice & 0x04) != 0 ? 40 : 320;
    settings.box_height = (choice & 0x08) != 0 ? 1 : 240;
    settings.fixed = (choice & 0x10) != 0 ? 1 : 0;
    settings.colours = (choice & 0x20) != 0 ? 5 : 256;
    settings.first_index = (choice & 0x20) != 0 ? 240 : 0;
    settings.quality = (choice & 0x40) != 0 ? 1 : 90;
    return settings;
}

// The source lives in a memory file that every run overwrites.
const std::string& source_path() {
    static const std::string path = [] {
        const int fd = memfd_create("picture_fuzz", 0);
        if (fd < 0) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    const Mode mode = MODES[data[0] & 3];
    const Settings settings = settings_from(data[0]);
    const std::string& path = source_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");  // truncates the memory file
    if (file == nullptr) std::abort();
    if (std::fwrite(data + 1, 1, size - 1, file) != size - 1 || std::fclose(file) != 0) std::abort();

    int width = 0;
    int height = 0;
    // The checks come first: the decoder's own information call is not safe without them.
    std::FILE* source = std::fopen(path.c_str(), "rb");
    if (source == nullptr) std::abort();
    SourceInfo info;
    const bool passed = inspect_source(source, info);
    std::fclose(source);
    if (passed && static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > MAX_DECODED_PIXELS) {
        return 0;
    }
    if (!mode_arguments_valid(mode, settings)) std::abort();
    const ConvertStatus status = convert_picture(mode, path.c_str(), "/dev/null", settings, width, height);
    if (status == CONVERT_OK && (width < 1 || height < 1)) std::abort();  // never a picture with a zero side
    if (status == CONVERT_OK && mode != MODE_PNG && mode != MODE_JPG && (width > 320 || height > 240)) std::abort();
    if (status != CONVERT_OK && status != CONVERT_CANNOT_READ && status != CONVERT_OUT_OF_MEMORY) std::abort();
    return 0;
}
