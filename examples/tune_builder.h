#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Every field of a PSID/RSID file, so that tests and examples can write any tune they need.
struct TuneFields {
    std::string magic = "PSID";
    uint16_t version = 2;
    uint16_t data_offset = 0x7C;
    uint16_t load_address = 0x1000;
    uint16_t init_address = 0x1000;
    uint16_t play_address = 0x1003;
    uint16_t songs = 1;
    uint16_t start_song = 1;
    uint32_t speed = 0;
    std::string name;
    std::string author;
    std::string released;
    uint16_t flags = 0x0014;  // PAL, 6581
    uint8_t start_page = 0;
    uint8_t page_length = 0;
    uint8_t second_sid = 0;
    uint8_t third_sid = 0;
    std::vector<uint8_t> payload;
};

// The file image: a header of data_offset bytes (at least 118; fields past the end are cut), then the payload.
std::vector<uint8_t> build_tune(const TuneFields& fields);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
