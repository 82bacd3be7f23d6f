/*
 * Builds a PSID/RSID image in memory by filling a zeroed header at fixed offsets, fitting it to
 * the data offset and appending the payload; a separate helper writes bytes to disk.
 */
#include "examples/tune_builder.h"

#include <algorithm>
#include <cstdio>

namespace {

// High byte first: 0x1003 is stored as 10 03.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

// A text of 32 bytes or more fills its field without a terminating zero.
void put_text(std::vector<uint8_t>& out, size_t at, const std::string& text) {
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), out.begin() + static_cast<long>(at));
}

}  // namespace

std::vector<uint8_t> build_tune(const TuneFields& fields) {
    std::vector<uint8_t> header(124, 0);
    std::copy_n(fields.magic.begin(), std::min<size_t>(fields.magic.size(), 4), header.begin());
    put16(header, 4, fields.version);
    put16(header, 6, fields.data_offset);
    put16(header, 8, fields.load_address);
    put16(header, 10, fields.init_address);
    put16(header, 12, fields.play_address);
    put16(header, 14, fields.songs);
    put16(header, 16, fields.start_song);
    // High half first, so speed 5 becomes 00 00 00 05.
    put16(header, 18, static_cast<uint16_t>(fields.speed >> 16));
    put16(header, 20, static_cast<uint16_t>(fields.speed));
    put_text(header, 22, fields.name);
    put_text(header, 54, fields.author);
    put_text(header, 86, fields.released);
    put16(header, 118, fields.flags);
    header[120] = fields.start_page;
    header[121] = fields.page_length;
    header[122] = fields.second_sid;
    header[123] = fields.third_sid;
    // Offset 0x76 drops the flags and the four bytes after them; one above 124 pads with zeros.
    header.resize(std::max<size_t>(fields.data_offset, 118), 0);
    header.insert(header.end(), fields.payload.begin(), fields.payload.end());
    return header;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // buffered data that failed to go out.
    return std::fclose(f) == 0 && ok;
}
