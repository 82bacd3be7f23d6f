/*
 * Turns the bytes of a PSID or RSID file into a TuneHeader and answers questions about its speed,
 * clock and model. read_tune_file fills the caller's buffer, load_tune decodes it, and the queries
 * then need only the header. The header points into the buffer instead of copying the tune data,
 * so the buffer must outlive it. Wrong sizes reject a file, while song numbers out of range are
 * corrected.
 */
#include "runner/loader.h"

#include <cerrno>
#include <cstring>

#include "runner/md5.h"

namespace {

constexpr uint32_t HEADER_MIN = 118;  // everything up to the flags word
constexpr uint32_t HEADER_V2 = 124;   // with flags, start page, page length and SID bytes
constexpr int MAX_SONGS = 256;
constexpr uint16_t FLAG_BASIC = 0x0002;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// A field may use all 32 bytes without a zero, so the 33rd byte ends the text.
void copy_text(char out[33], const uint8_t* field) {
    std::memcpy(out, field, 32);
    out[32] = '\0';
}

// An extra SID's address byte b means $D000 + 16 * b, for even b in $42..$7F or $E0..$FE.
uint16_t extra_sid_address(uint8_t b) {
    // For example $50 gives $D500, while the odd $43 gives 0, meaning no chip.
    bool valid = (b & 1) == 0 && ((b >= 0x42 && b <= 0x7F) || (b >= 0xE0 && b <= 0xFE));
    return valid ? static_cast<uint16_t>(0xD000 + 16 * b) : 0;
}

}  // namespace

int load_tune(const uint8_t* bytes, uint32_t count, TuneHeader& header, const char** message) {
    header = TuneHeader{};
    if (count < HEADER_MIN) {
        *message = "Datei zu kurz";
        return 1;
    }
    if (std::memcmp(bytes, "PSID", 4) != 0 && std::memcmp(bytes, "RSID", 4) != 0) {
        *message = "kein PSID/RSID";
        return 1;
    }
    header.is_rsid = bytes[0] == 'R';
    header.version = be16(bytes + 4);
    uint16_t data_offset = be16(bytes + 6);
    header.load_address = be16(bytes + 8);
    header.init_address = be16(bytes + 10);
    header.play_address = be16(bytes + 12);
    header.songs = be16(bytes + 14);
    header.start_song = be16(bytes + 16);
    header.speed = be32(bytes + 18);
    copy_text(header.name, bytes + 22);
    copy_text(header.author, bytes + 54);
    copy_text(header.released, bytes + 86);

    // The flags and SID bytes lie beyond HEADER_MIN, so the size is checked as well as the
    // version.
    if (count >= HEADER_V2 && header.version >= 2) {
        header.flags = be16(bytes + 118);
        if (header.version >= 3) header.sid_address[1] = extra_sid_address(bytes[122]);
        if (header.version >= 4) {
            header.sid_address[2] = extra_sid_address(bytes[123]);
            if (header.sid_address[2] == header.sid_address[1]) header.sid_address[2] = 0;
        }
    }
    header.sid_address[0] = 0xD400;
    header.sid_count = header.sid_address[1] != 0 ? 2 : 1;
    if (header.sid_address[2] != 0) {
        if (header.sid_address[1] != 0) {
            header.sid_count = 3;
        } else {
            // A third chip without a second moves down, so the first sid_count addresses are the
            // ones in use.
            header.sid_address[1] = header.sid_address[2];
            header.sid_address[2] = 0;
            header.sid_count = 2;
        }
    }

    if (header.songs == 0) header.songs = 1;
    if (header.songs > MAX_SONGS) header.songs = MAX_SONGS;
    // A start song of 0 becomes 4294967295 when unsigned, so one comparison catches both ends. It
    // needs the corrected song count.
    if (static_cast<uint32_t>(header.start_song - 1) >= static_cast<uint32_t>(header.songs)) header.start_song = 1;

    if (data_offset < HEADER_MIN || data_offset > count) {
        *message = "Datenbeginn falsch";
        return 1;
    }
    header.data = bytes + data_offset;
    header.data_length = count - data_offset;
    if (header.load_address == 0) {
        if (header.data_length < 2) {
            *message = "keine Ladeadresse";
            return 1;
        }
        // The first two data bytes hold the address, low byte first: 00 10 means $1000.
        header.load_address = static_cast<uint16_t>(header.data[0] | header.data[1] << 8);
        header.data += 2;
        header.data_length -= 2;
    }
    // Data loaded at $F000 is cut to 4096 bytes, so it ends at $FFFF.
    if (header.load_address + header.data_length > 65536) header.data_length = 65536 - header.load_address;
    if (header.init_address == 0) header.init_address = header.load_address;
    header.basic = header.is_rsid && (header.flags & FLAG_BASIC) != 0;
    md5_hex(bytes, count, header.md5);
    return 0;
}

int song_uses_cia(const TuneHeader& header, int song) {
    if (header.is_rsid) return 1;
    int bit;
    if (song <= 32) {
        bit = song - 1;
    } else if (header.version == 1 || (header.flags & FLAG_BASIC) != 0) {
        bit = (song - 1) % 32;
    } else {
        // Songs past 32 share the last bit here; in the branch above, song 40 wraps to bit 7.
        bit = 31;
    }
    return (header.speed >> bit) & 1;
}

int tune_clock(const TuneHeader& header) { return header.version < 2 ? 0 : (header.flags >> 2) & 3; }

int tune_model(const TuneHeader& header) { return header.version < 2 ? 0 : (header.flags >> 4) & 3; }

int read_tune_file(std::FILE* file, uint8_t* bytes, uint32_t& count) {
    errno = 0;
    count = static_cast<uint32_t>(std::fread(bytes, 1, MAX_TUNE_FILE, file));
    if (!std::ferror(file)) return 0;
    // A failed read that left errno at 0 must not look like success.
    return errno != 0 ? errno : EIO;
}
