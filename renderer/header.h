#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "c64/clock.h"

// What the stream header tells the renderer.
struct StreamInfo {
    double clock = PAL_CLOCK_HZ;  // CPU cycles per second (PAL unless the header says otherwise)
    bool is_8580 = false;
    int chip_count = 1;  // 1 to 3
};

enum HeaderStatus {
    HEADER_OK,
    HEADER_SHORT,    // the input ends inside the magic, the length or the header text
    HEADER_NOT_SJE,  // the first four bytes are not the magic
};

// Reads the magic, the 16-bit length and the header text from `in`.
HeaderStatus read_stream_header(std::FILE* in, std::string& text);

// The stream values from the header text: read as JSON when the text is a JSON object,
// otherwise by the plain-text key searches. A non-empty `model_override` replaces the
// header's model text.
StreamInfo parse_header(std::string_view text, std::string_view model_override);

// The two readers on their own. parse_header_json returns false when the text is not a JSON
// object; `info` is then unchanged.
bool parse_header_json(std::string_view text, std::string_view model_override, StreamInfo& info);
StreamInfo parse_header_plain(std::string_view text, std::string_view model_override);
