#pragma once

// The fields of a PSID/RSID tune file's header, as the loader decodes them and the information
// record prints them. Reading the file is runner/loader's.

#include <cstdint>

// A decoded PSID/RSID tune file. `data` points into the caller's file buffer.
struct TuneHeader {
    bool is_rsid;
    int32_t version;
    uint16_t load_address;
    uint16_t init_address;
    uint16_t play_address;  // 0 = the tune drives itself from its own interrupt handler
    int32_t songs;          // 1..256
    int32_t start_song;     // 1..songs
    uint32_t speed;
    uint16_t flags;  // 0 when not read
    char name[33];
    char author[33];
    char released[33];
    uint16_t sid_address[3];  // [0] always $D400; 0 = no chip
    int32_t sid_count;        // 1..3
    const uint8_t* data;
    uint32_t data_length;
    bool basic;
    char md5[33];
};
