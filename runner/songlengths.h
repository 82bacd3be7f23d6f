#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Song lengths from a database in the collection's Songlengths.md5 format: a [Database] section,
// comment lines starting with ";", and lines "md5=LEN LEN ..." with one length per song, each
// "m:ss" or "m:ss.SSS", possibly followed by a letter in parentheses as older files carry it.

enum LengthLookup {
    LENGTH_FOUND,
    LENGTH_MISSING,     // the tune, or the song, has no valid line in the database
    LENGTH_READ_ERROR,  // reading the file failed; errno tells why
    LENGTH_TOO_LARGE,   // the tune's line did not come within MAX_DATABASE_BYTES
};

// The longest line that is read; a longer one is skipped without being kept. The real
// database's lines are a few hundred bytes long.
constexpr std::size_t MAX_DATABASE_LINE = 16384;
// How far into a database the tune's line is looked for: a few times the size of the whole
// real collection's, so that an endless file (a device, a pipe) ends the search in bounded time.
constexpr std::uint64_t MAX_DATABASE_BYTES = 256ull << 20;

// Reads one length: minutes, a colon, two digits of seconds, optionally "." and one to three
// digits of fractions, optionally "(X)". False for anything else, or above `max_seconds`.
bool parse_song_length(std::string_view text, double max_seconds, double* seconds);

// Reads one database line. True when it is a valid line of the tune with this `md5` (32
// hexadecimal digits, either case): `songs` is then the number of lengths on it and, when `song`
// (from 1) is among them, `seconds` its length. False for comments, section headers, other tunes'
// lines and lines that do not parse. Blanks around the key and the lengths and a carriage return
// at the end are allowed.
bool read_tune_line(std::string_view line, std::string_view md5, int song, double max_seconds, int* songs,
                    double* seconds);

// Reads any tune's database line: its MD5 (in lowercase) and every length on it. False for
// comments, section headers and lines that do not parse, as for read_tune_line.
bool read_any_tune_line(std::string_view line, double max_seconds, std::string* md5, std::vector<double>* lengths);

// Hands every line of the [Database] section (or of the whole file when it has no section
// headers) to `visit_line`, trimmed, until it returns true; lines longer than MAX_DATABASE_LINE
// are skipped. LENGTH_FOUND when it got through, LENGTH_READ_ERROR (errno tells why), or
// LENGTH_TOO_LARGE when the visitor was not done within MAX_DATABASE_BYTES.
LengthLookup scan_database(std::FILE* file, const std::function<bool(std::string_view)>& visit_line);

// Scans the database from `file` line by line until the tune's first valid line, without keeping
// more than the current line, and that only up to MAX_DATABASE_LINE bytes. Lines outside the
// [Database] section, lines that do not parse and longer lines are skipped.
LengthLookup lookup_song_length(std::FILE* file, std::string_view md5, int song, double max_seconds, double* seconds);
