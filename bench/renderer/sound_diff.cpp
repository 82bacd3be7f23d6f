// Compares two raw renders of `sonaro`: how many samples differ, by how much at most, and the
// RMS of the difference relative to full scale in dB ("-inf" when the renders are the same).
// Usage: sound_diff s8|s16 BASELINE.raw CANDIDATE.raw
// Prints: samples differing max_difference rms_db; exit status 1 on a usage or file error.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sample `i` as a signed value: one byte, or two bytes little-endian.
long sample_at(const std::vector<unsigned char>& bytes, std::size_t i, bool wide) {
    if (!wide) return static_cast<std::int8_t>(bytes[i]);
    const auto word = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return static_cast<std::int16_t>(word);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "s8") != 0 && std::strcmp(argv[1], "s16") != 0)) {
        std::fprintf(stderr, "usage: sound_diff s8|s16 BASELINE.raw CANDIDATE.raw\n");
        return 1;
    }
    const bool wide = std::strcmp(argv[1], "s16") == 0;
    bool ok_a = false, ok_b = false;
    const std::vector<unsigned char> a = read_file(argv[2], ok_a);
    const std::vector<unsigned char> b = read_file(argv[3], ok_b);
    if (!ok_a || !ok_b) {
        std::fprintf(stderr, "sound_diff: cannot read %s\n", ok_a ? argv[3] : argv[2]);
        return 1;
    }
    const std::size_t size = wide ? 2 : 1;
    const std::size_t count = std::max(a.size(), b.size()) / size;
    const std::size_t common = std::min(a.size(), b.size()) / size;
    const double full_scale = wide ? 32768.0 : 128.0;
    // Samples beyond the shorter render count against silence.
    std::size_t differing = 0;
    long largest = 0;
    double square_sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const long x = i < a.size() / size ? sample_at(a, i, wide) : 0;
        const long y = i < b.size() / size ? sample_at(b, i, wide) : 0;
        const long d = std::labs(x - y);
        if (d == 0 && i < common) continue;
        ++differing;
        largest = std::max(largest, d);
        square_sum += static_cast<double>(d) * static_cast<double>(d);
    }
    if (differing == 0) {
        std::printf("%zu 0 0 -inf\n", count);
        return 0;
    }
    const double rms = std::sqrt(square_sum / static_cast<double>(count)) / full_scale;
    std::printf("%zu %zu %ld %.1f\n", count, differing, largest, 20.0 * std::log10(rms));
    return 0;
}
