#pragma once

// Tags for audio files, taken from the stream header that the tune runner writes: the tune's
// title, author and release text, its song numbers, MD5 and chip model. Writing them into a
// file is left to audio_file.

#include <string>
#include <string_view>

// Each text is UTF-8; an empty one is not written.
struct AudioTags {
    std::string title;      // the tune's title
    std::string artist;     // the tune's author
    std::string date;       // the first four-digit year of the release text
    std::string copyright;  // the whole release text
    std::string album;      // the tune's title: the songs of one tune form an album
    std::string track;      // the song's number
    std::string comment;    // song of songs, MD5 and chip model
};

// The tags from the header text. A header that is not JSON as it stands is read again as
// Latin-1; one that is not JSON then gives no tags but the chip model. `is_8580` is the model
// that sounds, which an option may have chosen over the header's.
AudioTags tags_from_header(std::string_view header_text, bool is_8580);

// The first run of exactly four digits in `text`; empty when there is none.
std::string first_year(std::string_view text);

// Each byte as the Latin-1 character it names.
std::string latin1_to_utf8(std::string_view text);

// UTF-8 to Latin-1; characters beyond it, and broken sequences, become '?'.
std::string utf8_to_latin1(std::string_view text);
