/*
 * Looks up how long a song plays in a text database that maps a tune's MD5 to one length per song.
 * A scanner reads the file in fixed chunks, joins lines that straddle two chunks and hands each
 * trimmed line of the database section to a visitor. The lookup's visitor matches the key, parses
 * the lengths after the "=" and ends the scan at the first line that is valid for the tune.
 * Lengths are built in whole milliseconds and turned into seconds at the end. The line readers
 * hold no state between calls, so they also work on lines from elsewhere.
 */
#include "runner/songlengths.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MD5_DIGITS = 32;
// The cap keeps the integer arithmetic far from overflow: 9999999 minutes are about 6e11
// milliseconds.
constexpr std::size_t MAX_MINUTE_DIGITS = 7;
constexpr std::size_t MAX_FRACTION_DIGITS = 3;
constexpr int SECONDS_PER_MINUTE = 60;
constexpr std::size_t READ_CHUNK = 65536;
constexpr std::string_view DATABASE_SECTION = "[Database]";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool same_md5(std::string_view key, std::string_view md5) {
    // The size check also keeps the loop's indexing within both views.
    if (key.size() != MD5_DIGITS || md5.size() != MD5_DIGITS) return false;
    for (std::size_t i = 0; i < MD5_DIGITS; ++i) {
        if (lower(key[i]) != lower(md5[i])) return false;
    }
    return true;
}

// Reads a run of at most `max_digits` digits; false when there is none or too many.
bool read_digits(std::string_view& text, std::size_t max_digits, long long* value, std::size_t* count) {
    std::size_t n = 0;
    long long v = 0;
    while (n < text.size() && is_digit(text[n])) {
        // A digit beyond the limit fails the whole read instead of being left for the caller, and
        // `text` is then unchanged.
        if (n == max_digits) return false;
        v = v * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    *value = v;
    *count = n;
    return true;
}

}  // namespace

bool parse_song_length(std::string_view text, double max_seconds, double* seconds) {
    long long minutes = 0;
    long long whole_seconds = 0;
    long long fraction = 0;
    std::size_t digits = 0;
    if (!read_digits(text, MAX_MINUTE_DIGITS, &minutes, &digits)) return false;
    if (text.empty() || text.front() != ':') return false;
    text.remove_prefix(1);
    // Exactly two digits below 60 are needed, so "2:5" and "2:60" both fail.
    if (!read_digits(text, 2, &whole_seconds, &digits) || digits != 2 || whole_seconds >= SECONDS_PER_MINUTE) {
        return false;
    }
    long long milliseconds = 0;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        if (!read_digits(text, MAX_FRACTION_DIGITS, &fraction, &digits)) return false;
        milliseconds = fraction;
        // Scales by the digits written, leading zeros included: ".5" is one digit and becomes 500,
        // ".05" is two and becomes 50.
        for (std::size_t i = digits; i < MAX_FRACTION_DIGITS; ++i) milliseconds *= 10;
    }
    // Older databases mark some lengths with a letter in parentheses, e.g. "2:15(G)".
    if (text.size() == 3 && text[0] == '(' && is_letter(text[1]) && text[2] == ')') text.remove_prefix(3);
    if (!text.empty()) return false;

    // For "2:15.5" this is 500 + (2 * 60 + 15) * 1000 = 135500, which gives 135.5 seconds.
    milliseconds += (minutes * SECONDS_PER_MINUTE + whole_seconds) * 1000;
    // Whole milliseconds divided once: the same double as the decimal text would give to -t.
    const double value = static_cast<double>(milliseconds) / 1000.0;
    if (value > max_seconds) return false;
    *seconds = value;
    return true;
}

namespace {

// Reads the lengths after the "=" one by one into `take(index from 1, seconds)`; the count, or
// 0 when there is none or one does not parse.
template <class Take> int read_lengths(std::string_view rest, double max_seconds, Take take) {
    int count = 0;
    for (;;) {
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end])) ++end;
        double length = 0.0;
        // One bad length rejects the whole line, but `take` has already seen the lengths before
        // it, so callers must check for 0 before they use what it collected.
        if (!parse_song_length(rest.substr(0, end), max_seconds, &length)) return 0;
        take(++count, length);
        rest.remove_prefix(end);
    }
    return count;
}

}  // namespace

bool read_tune_line(std::string_view line, std::string_view md5, int song, double max_seconds, int* songs,
                    double* seconds) {
    line = trim(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !same_md5(trim(line.substr(0, equals)), md5)) return false;

    // Kept apart from `*seconds` so that a line failing at a later length leaves the caller's
    // value alone.
    double wanted = 0.0;
    const int count = read_lengths(line.substr(equals + 1), max_seconds, [&](int index, double length) {
        if (index == song) wanted = length;
    });
    if (count == 0) return false;
    *songs = count;
    // The line counts as valid even without this song; the caller finds that out by comparing
    // `song` with `*songs`.
    if (song >= 1 && song <= count) *seconds = wanted;
    return true;
}

bool read_any_tune_line(std::string_view line, double max_seconds, std::string* md5, std::vector<double>* lengths) {
    line = trim(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.size() != MD5_DIGITS) return false;
    for (char c : key) {
        if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    lengths->clear();
    // When this fails, `lengths` may hold the values read before the bad one, while `md5` is still
    // untouched.
    if (read_lengths(line.substr(equals + 1), max_seconds, [&](int, double length) { lengths->push_back(length); }) ==
        0) {
        return false;
    }
    md5->resize(MD5_DIGITS);
    for (std::size_t i = 0; i < MD5_DIGITS; ++i) (*md5)[i] = lower(key[i]);
    return true;
}

LengthLookup scan_database(std::FILE* file, const std::function<bool(std::string_view)>& visit_line) {
    bool in_database = true;  // a file without section headers is read as one database
    // Returns true when the visitor is done.
    auto visit = [&](std::string_view line) {
        const std::string_view text = trim(line);
        if (!text.empty() && text.front() == '[') {
            // Any other header switches visiting off, and a later [Database] switches it on again.
            // The match is exact, case included.
            in_database = text == DATABASE_SECTION;
            return false;
        }
        return in_database && visit_line(text);
    };

    std::vector<char> chunk(READ_CHUNK);
    std::string carry;           // the start of a line that continues in the next chunk
    bool skipping_line = false;  // the current line has outgrown MAX_DATABASE_LINE: dropped to its end
    uint64_t total = 0;
    bool done = false;
    while (!done) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0) {
            if (std::ferror(file)) return LENGTH_READ_ERROR;
            // A last line without a newline is still visited. The result isn't needed, as the scan
            // ends here either way.
            if (!carry.empty()) visit(carry);
            break;
        }
        total += n;
        const char* p = chunk.data();
        const char* const end = p + n;
        while (!done && p < end) {
            const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* const line_end = newline != nullptr ? newline : end;
            // Counts the carried part too, so `carry` never outgrows the limit however many chunks
            // a line spans.
            if (!skipping_line && carry.size() + static_cast<std::size_t>(line_end - p) > MAX_DATABASE_LINE) {
                skipping_line = true;
                // Swapping with an empty string gives the buffer back, which clear() need not do.
                std::string().swap(carry);
            }
            if (newline == nullptr) {
                if (!skipping_line) carry.append(p, end);
                break;
            }
            if (skipping_line) {
                skipping_line = false;
            } else if (carry.empty()) {
                // A line lying wholly within the chunk is passed without a copy, so the visitor's
                // view is good only during the call.
                done = visit(std::string_view(p, static_cast<std::size_t>(newline - p)));
            } else {
                carry.append(p, newline);
                done = visit(carry);
                carry.clear();
            }
            p = newline + 1;
        }
        // Tested after the whole chunk is processed, so a match in the last chunk still counts.
        if (!done && total >= MAX_DATABASE_BYTES) return LENGTH_TOO_LARGE;
    }
    return LENGTH_FOUND;
}

LengthLookup lookup_song_length(std::FILE* file, std::string_view md5, int song, double max_seconds, double* seconds) {
    int songs = 0;
    double length = 0.0;
    bool found = false;
    const LengthLookup scanned = scan_database(file, [&](std::string_view line) {
        found = read_tune_line(line, md5, song, max_seconds, &songs, &length);
        return found;
    });
    if (scanned != LENGTH_FOUND) return scanned;
    // The scan stopped at the tune's first valid line, so a song absent there is missing even if a
    // later duplicate line lists it.
    if (!found || song < 1 || song > songs) return LENGTH_MISSING;
    *seconds = length;
    return LENGTH_FOUND;
}
