/*
 * Builds one JSON object in a caller's buffer that may be too small for it. format_tune_info emits
 * the keys in a fixed order; the title, author and release texts go through append_json_string for
 * escaping and UTF-8, the other values through append_formatted. All of it ends in append_byte,
 * the one place that checks the capacity while appending. The length keeps counting past the end
 * of the buffer, so the caller learns the size needed even when the text was cut.
 */
#include "stream/tune_info.h"

// Formats the information record into a bounded buffer: the tune's texts as JSON strings
// (Windows-1252 bytes mapped to their code points), the numbers with printf. Which settings
// apply is decided by the runner.

#include <cstdio>

#include "c64/clock.h"

namespace {

void append_byte(BoundedText& text, char c) {
    // Stores only while a terminating zero still fits after it: with cap 8, bytes land at 0 to 6
    // and index 7 stays free. Writing the test as len + 1 rather than cap - 1 keeps a cap of 0
    // from wrapping around.
    if (text.len + 1 < text.cap) text.buf[text.len] = c;
    ++text.len;
}

void append_text(BoundedText& text, const char* s) {
    while (*s) append_byte(text, *s++);
}

// Windows-1252 code points of the bytes 0x80-0x9F; 0 marks the five undefined bytes.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Formats one piece through a 256-byte scratch text, as every numeric piece of the record is.
template <typename... Args> void append_formatted(BoundedText& text, const char* format, Args... args) {
    // A piece of more than 255 characters would be cut here, and the lost part would not be
    // counted in len either.
    char scratch[256];
    std::snprintf(scratch, sizeof scratch, format, args...);
    append_text(text, scratch);
}

}  // namespace

void append_json_string(BoundedText& text, const char* str) {
    append_byte(text, '"');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; ++p) {
        unsigned cp = *p;
        // Byte 0x80 becomes 0x20AC here and leaves below as E2 82 AC. Bytes from 0xA0 up already
        // equal their code points, so 0xE9 goes out as C3 A9.
        if (cp >= 0x80 && cp <= 0x9F) {
            cp = CP1252_HIGH[cp - 0x80];
            if (cp == 0) {
                append_byte(text, '?');
                continue;
            }
        }
        if (cp == '"' || cp == '\\') {
            append_byte(text, '\\');
            append_byte(text, static_cast<char>(cp));
        } else if (cp < 0x20) {
            append_formatted(text, "\\u%04x", cp);
        } else if (cp < 0x80) {
            append_byte(text, static_cast<char>(cp));
        } else if (cp < 0x800) {
            append_byte(text, static_cast<char>(0xC0 | (cp >> 6)));
            append_byte(text, static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            append_byte(text, static_cast<char>(0xE0 | (cp >> 12)));
            append_byte(text, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            append_byte(text, static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    append_byte(text, '"');
}

uint32_t format_tune_info(const TuneHeader& tune, const RunSettings& settings, char* buf, uint32_t cap) {
    BoundedText text{buf, cap, 0};
    append_text(text, "{\"title\":");
    append_json_string(text, tune.name);
    append_text(text, ",\"author\":");
    append_json_string(text, tune.author);
    append_text(text, ",\"released\":");
    append_json_string(text, tune.released);
    append_formatted(text, ",\"format\":\"%s\",\"version\":%d,\"song\":%d,\"songs\":%d,\"start_song\":%d",
                     tune.is_rsid ? "RSID" : "PSID", tune.version, settings.song, tune.songs, tune.start_song);
    append_formatted(text, ",\"clock\":\"%s\",\"cps\":%u,\"model\":\"%s\",\"sids\":[", settings.ntsc ? "NTSC" : "PAL",
                     settings.ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ, settings.model_8580 ? "8580" : "6581");
    for (int i = 0; i < tune.sid_count; ++i) {
        append_formatted(text, "%s%u", i == 0 ? "" : ",", static_cast<unsigned>(tune.sid_address[i]));
    }
    append_formatted(text,
                     "],\"speed\":\"%s\",\"load\":%u,\"init\":%u,\"play\":%u,\"start_cycles\":%llu,\"md5\":\"%s\","
                     "\"basic\":%s}",
                     settings.cia_speed ? "cia" : "vbi", static_cast<unsigned>(tune.load_address),
                     static_cast<unsigned>(tune.init_address), static_cast<unsigned>(tune.play_address),
                     static_cast<unsigned long long>(settings.start_cycles), tune.md5, tune.basic ? "true" : "false");
    // Cut text gets its zero at cap - 1, which append_byte never fills; with cap 0 nothing is
    // written at all.
    if (text.len < cap) {
        buf[text.len] = '\0';
    } else if (cap != 0) {
        buf[cap - 1] = '\0';
    }
    // A result of cap or more tells the caller that the text was cut.
    return text.len;
}
