#include "examples/tune_builder.h"

#include <algorithm>
#include <cstdio>

namespace {

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

void put_text(std::vector<uint8_t>& out, size_t at, const std::string& text) {
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), out.begin() + static_cast<long>(at));
}

}  // namespace

std::vector<uint8_t> build_tune(const TuneSpec& spec) {
    std::vector<uint8_t> header(124, 0);
    std::copy_n(spec.magic.begin(), std::min<size_t>(spec.magic.size(), 4), header.begin());
    put16(header, 4, spec.version);
    put16(header, 6, spec.data_offset);
    put16(header, 8, spec.load_address);
    put16(header, 10, spec.init_address);
    put16(header, 12, spec.play_address);
    put16(header, 14, spec.songs);
    put16(header, 16, spec.start_song);
    put16(header, 18, static_cast<uint16_t>(spec.speed >> 16));
    put16(header, 20, static_cast<uint16_t>(spec.speed));
    put_text(header, 22, spec.name);
    put_text(header, 54, spec.author);
    put_text(header, 86, spec.released);
    put16(header, 118, spec.flags);
    header[120] = spec.start_page;
    header[121] = spec.page_length;
    header[122] = spec.second_sid;
    header[123] = spec.third_sid;
    header.resize(std::max<size_t>(spec.data_offset, 118), 0);
    header.insert(header.end(), spec.payload.begin(), spec.payload.end());
    return header;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
