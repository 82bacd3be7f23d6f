/*
 * Builds a set of audio tags from the JSON object in a stream header and converts text between
 * Latin-1 and UTF-8. The header text is parsed first, with a second attempt through the Latin-1
 * conversion, and small lookup helpers then pull out the fields. A missing or wrongly typed field
 * becomes an empty string or 0, which later steps take as absent. Nothing is shared between calls.
 */
#include "renderer/tags.h"

#include <nlohmann/json.hpp>

namespace {

constexpr std::size_t YEAR_DIGITS = 4;
constexpr unsigned LATIN1_LAST = 0xFF;
constexpr char UNMAPPED = '?';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The type check comes before get, which would throw on a value that is not a string.
std::string text_field(const nlohmann::json& record, const char* key) {
    const auto field = record.find(key);
    return field != record.end() && field->is_string() ? field->get<std::string>() : std::string();
}

int number_field(const nlohmann::json& record, const char* key) {
    const auto field = record.find(key);
    return field != record.end() && field->is_number_integer() ? field->get<int>() : 0;
}

// The comment's pieces in a fixed order, each only when the header has it.
std::string make_comment(int song, int songs, const std::string& md5, bool is_8580) {
    std::string comment;
    // Both numbers must be positive, so a 0 from number_field drops the whole phrase.
    if (song > 0 && songs > 0) comment = "Lied " + std::to_string(song) + " von " + std::to_string(songs) + ", ";
    if (!md5.empty()) comment += "MD5 " + md5 + ", ";
    comment += is_8580 ? "SID 8580" : "SID 6581";
    return comment;
}

}  // namespace

std::string first_year(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // The whole run has been consumed by now, so in "12345 1987" the five digits are passed
        // over and "1987" is returned.
        if (i - start == YEAR_DIGITS) return std::string(text.substr(start, YEAR_DIGITS));
    }
    return {};
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // Two bytes hold any value up to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::string utf8_to_latin1(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        // The sequence's length from its lead byte; a stray continuation byte stands alone.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The mask strips the length marker: for 0xC3 0xA9 it leaves 3, and the next byte's six
        // bits make that 0xE9.
        unsigned code = lead & (0x7F >> length);
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            code = code << 6 | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        const bool whole = length > 1 && taken == length;
        out.push_back(whole && code <= LATIN1_LAST ? static_cast<char>(code) : UNMAPPED);
        // Only the bytes taken are skipped, so a byte that broke a sequence is read again as a
        // lead byte. At least one is taken, which keeps the loop moving.
        i += taken;
    }
    return out;
}

AudioTags tags_from_header(std::string_view header_text, bool is_8580) {
    nlohmann::json record = nlohmann::json::parse(header_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a failed parse yields a discarded value, which is not an object and so
    // leads here.
    if (!record.is_object()) record = nlohmann::json::parse(latin1_to_utf8(header_text), nullptr, false);
    AudioTags tags;
    if (!record.is_object()) {
        tags.comment = make_comment(0, 0, {}, is_8580);
        return tags;
    }
    tags.title = text_field(record, "title");
    tags.artist = text_field(record, "author");
    tags.copyright = text_field(record, "released");
    tags.date = first_year(tags.copyright);
    tags.album = tags.title;
    const int song = number_field(record, "song");
    if (song > 0) tags.track = std::to_string(song);
    tags.comment = make_comment(song, number_field(record, "songs"), text_field(record, "md5"), is_8580);
    return tags;
}
