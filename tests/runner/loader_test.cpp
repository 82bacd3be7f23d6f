/*
 * Checks how a PSID or RSID file image becomes a tune header. Tests start from a small valid set
 * of fields, change the ones under study, let the tune builder make the image and pass it to the
 * loader through one helper. They cover rejected files, where the payload starts and ends,
 * repaired song counts, extra chip addresses, timer choice and the digest. The last test feeds
 * random bytes and checks the limits that an accepted header must keep.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "examples/tune_builder.h"
#include "runner/loader.h"

namespace {

// `result` is 0 for a loaded tune and 1 for a rejected one; `message` then holds the reason.
struct Loaded {
    int result;
    std::string message;
    TuneHeader header;
};

// Keeps the image alive beside the header, which points into it.
Loaded load(const std::vector<uint8_t>& image) {
    // There is one buffer for all calls, so the next load() replaces the bytes that an earlier
    // header points to. Read a header's data before loading another image.
    static std::vector<uint8_t> kept;
    kept = image;
    Loaded loaded{};
    // Starts as an empty text so that the copy into std::string works even if the loader leaves
    // the pointer alone.
    const char* message = "";
    loaded.result = load_tune(kept.data(), static_cast<uint32_t>(kept.size()), loaded.header, &message);
    loaded.message = message;
    return loaded;
}

// A valid tune of four RTS bytes; the other fields keep the builder's defaults, among them load
// address $1000.
TuneFields basic_fields() {
    TuneFields fields;
    fields.payload = {0x60, 0x60, 0x60, 0x60};
    return fields;
}

TEST(Loader, RejectionsInOrder) {
    // Load address 0 means that the first two payload bytes hold the address, so a payload of none
    // or one byte has no address to give.
    TuneFields no_load = basic_fields();
    no_load.load_address = 0;
    no_load.data_offset = 118;
    no_load.payload = {};
    TuneFields one_payload_byte = no_load;
    one_payload_byte.payload = {0x10};
    TuneFields bad_magic = basic_fields();
    bad_magic.magic = "PSIX";
    TuneFields offset_low = basic_fields();
    offset_low.data_offset = 117;
    std::vector<uint8_t> offset_high = build_tune(basic_fields());
    // The data offset is stored high byte first in bytes 6 and 7. One more than the file size is
    // the smallest offset past the end.
    offset_high[6] = static_cast<uint8_t>((offset_high.size() + 1) >> 8);
    offset_high[7] = static_cast<uint8_t>(offset_high.size() + 1);

    std::vector<uint8_t> short_file = build_tune(basic_fields());
    // 118 bytes is the smallest header, so 117 is too short although the magic is right.
    short_file.resize(117);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* message;
    } cases[] = {
        {"117 bytes", short_file, "Datei zu kurz"},
        {"empty", {}, "Datei zu kurz"},
        {"bad magic", build_tune(bad_magic), "kein PSID/RSID"},
        {"data offset 117", build_tune(offset_low), "Datenbeginn falsch"},
        {"data offset past the end", offset_high, "Datenbeginn falsch"},
        {"no load address", build_tune(no_load), "keine Ladeadresse"},
        {"one payload byte", build_tune(one_payload_byte), "keine Ladeadresse"},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.image);
        EXPECT_EQ(loaded.result, 1) << c.what;
        EXPECT_EQ(loaded.message, c.message) << c.what;
    }
}

TEST(Loader, PayloadAndLoadAddress) {
    // An offset of 118 is the lowest allowed, and an empty payload is no error as long as the
    // header gives the load address.
    TuneFields at_offset = basic_fields();
    at_offset.data_offset = 118;
    at_offset.payload = {};
    Loaded empty = load(build_tune(at_offset));
    ASSERT_EQ(empty.result, 0);
    EXPECT_EQ(empty.header.load_address, 0x1000);
    EXPECT_EQ(empty.header.data_length, 0u);

    TuneFields in_payload = basic_fields();
    in_payload.load_address = 0;
    in_payload.init_address = 0;
    // Low byte first, so this is $2000. The two bytes are used up as the address and leave a data
    // length of 0.
    in_payload.payload = {0x00, 0x20};
    Loaded two = load(build_tune(in_payload));
    ASSERT_EQ(two.result, 0);
    EXPECT_EQ(two.header.load_address, 0x2000);
    EXPECT_EQ(two.header.init_address, 0x2000) << "init 0 becomes the final load address";
    EXPECT_EQ(two.header.data_length, 0u);

    TuneFields high = basic_fields();
    high.load_address = 0xF000;
    high.payload.assign(5000, 0xEA);
    Loaded clipped = load(build_tune(high));
    ASSERT_EQ(clipped.result, 0);
    // Only 65536 - 61440 = 4096 bytes fit between $F000 and the end of memory; the rest of the
    // 5000 is cut off.
    EXPECT_EQ(clipped.header.data_length, 4096u);
}

TEST(Loader, VersionOneSkipsFlagsAndStartsAtDataOffset) {
    TuneFields fields = basic_fields();
    fields.version = 1;
    // Read as flags, 0x28 would give clock 2 and model 2. Version 1 has neither flags nor extra
    // chips, so the header must show 0 and a single chip.
    fields.flags = 0x0028;
    fields.second_sid = 0x42;
    Loaded loaded = load(build_tune(fields));
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.header.flags, 0);
    EXPECT_EQ(loaded.header.sid_count, 1);
    EXPECT_EQ(loaded.header.data[0], 0x60);
    EXPECT_EQ(tune_clock(loaded.header), 0);

    std::vector<uint8_t> short_v2 = build_tune(basic_fields());
    short_v2.resize(120);
    short_v2[6] = 0, short_v2[7] = 118;
    // A version 2 file whose data begins at 118, where the flags would otherwise stand. These two
    // bytes are payload, so clock and model must stay 0 despite the 0x28.
    short_v2[118] = 0x00, short_v2[119] = 0x28;
    Loaded unread = load(short_v2);
    ASSERT_EQ(unread.result, 0);
    EXPECT_EQ(tune_clock(unread.header), 0);
    EXPECT_EQ(tune_model(unread.header), 0);
}

// The song count is held within 1 to 256. A start song outside 1 to that count becomes 1 and not
// the nearest valid song: with 8 songs, 9 gives 1 while 8 stays.
TEST(Loader, SongCountsAreRepaired) {
    struct Case {
        uint16_t songs, start;
        int32_t want_songs, want_start;
    } cases[] = {{0, 1, 1, 1}, {300, 5, 256, 5}, {8, 0, 8, 1}, {8, 9, 8, 1}, {8, 8, 8, 8}};
    for (const Case& c : cases) {
        TuneFields fields = basic_fields();
        fields.songs = c.songs;
        fields.start_song = c.start;
        Loaded loaded = load(build_tune(fields));
        ASSERT_EQ(loaded.result, 0);
        EXPECT_EQ(loaded.header.songs, c.want_songs) << c.songs;
        EXPECT_EQ(loaded.header.start_song, c.want_start) << c.start;
    }
}

// An address byte gives the middle two digits of $Dxx0: 0x42 means $D420. Odd bytes and those from
// 0x80 to 0xDF in the table are refused. The second chip needs version 3, the third version 4, and
// a repeated address is not counted twice. If the second is refused, a valid third moves up: 0x41,
// 0x50 gives two chips with $D500 in slot 1.
TEST(Loader, ExtraSidAddresses) {
    struct Case {
        uint16_t version;
        uint8_t second, third;
        int count;
        uint16_t addr1, addr2;
    } cases[] = {
        {3, 0x42, 0x00, 2, 0xD420, 0},      {3, 0xE0, 0x00, 2, 0xDE00, 0}, {3, 0xFE, 0x00, 2, 0xDFE0, 0},
        {3, 0x41, 0x00, 1, 0, 0},           {3, 0x43, 0x00, 1, 0, 0},      {3, 0x80, 0x00, 1, 0, 0},
        {3, 0xDF, 0x00, 1, 0, 0},           {3, 0x42, 0x44, 2, 0xD420, 0}, {4, 0x42, 0x44, 3, 0xD420, 0xD440},
        {4, 0x42, 0x42, 2, 0xD420, 0},      {4, 0x41, 0x50, 2, 0xD500, 0}, {2, 0x42, 0x44, 1, 0, 0},
        {5, 0x42, 0xE0, 3, 0xD420, 0xDE00},
    };
    for (const Case& c : cases) {
        TuneFields fields = basic_fields();
        fields.version = c.version;
        fields.second_sid = c.second;
        fields.third_sid = c.third;
        Loaded loaded = load(build_tune(fields));
        ASSERT_EQ(loaded.result, 0);
        const TuneHeader& h = loaded.header;
        EXPECT_EQ(h.sid_count, c.count) << int(c.version) << " " << int(c.second) << " " << int(c.third);
        EXPECT_EQ(h.sid_address[0], 0xD400);
        EXPECT_EQ(h.sid_address[1], c.addr1) << int(c.second);
        EXPECT_EQ(h.sid_address[2], c.addr2) << int(c.third);
    }
}

TEST(Loader, SpeedBitForEachSong) {
    struct Case {
        uint16_t version;
        uint16_t flags;
        bool rsid;
        int song;
        int expected;
    } cases[] = {
        {2, 0x00, false, 1, 1},                            // bit 0
        {2, 0x00, false, 2, 0},                            // bit 1
        {2, 0x00, false, 32, 1},                           // bit 31
        {2, 0x00, false, 33, 1},                           // bit 31 for every song above 32
        {2, 0x02, false, 33, 1},                           // flags bit 1: bit (33 - 1) mod 32 = 0
        {2, 0x02, false, 34, 0}, {1, 0x00, false, 34, 0},  // version 1: bit 1
        {2, 0x00, true, 2, 1},                             // RSID always uses the CIA
    };
    for (const Case& c : cases) {
        TuneFields fields = basic_fields();
        fields.version = c.version;
        fields.flags = c.flags;
        fields.magic = c.rsid ? "RSID" : "PSID";
        // Only bits 0 and 31 are set, so that the two rules for songs above 32 differ: song 34
        // gives 1 when held at bit 31, but 0 when wrapped to bit 33 mod 32 = 1.
        fields.speed = 0x80000001;
        fields.songs = 40;
        Loaded loaded = load(build_tune(fields));
        ASSERT_EQ(loaded.result, 0);
        EXPECT_EQ(song_uses_cia(loaded.header, c.song), c.expected) << c.song << " v" << c.version;
    }
}

TEST(Loader, FieldsAndDigestCoverTheWholeFile) {
    TuneFields fields = basic_fields();
    fields.magic = "RSID";
    // The sum is 0x3A: bit 1 for BASIC, which an RSID file uses this way, bits 2 and 3 for the
    // clock, bits 4 and 5 for the model.
    fields.flags = 0x0002 | (2 << 2) | (3 << 4);
    fields.name = "Name";
    Loaded a = load(build_tune(fields));
    ASSERT_EQ(a.result, 0);
    EXPECT_TRUE(a.header.is_rsid);
    EXPECT_TRUE(a.header.basic);
    EXPECT_EQ(tune_clock(a.header), 2);
    EXPECT_EQ(tune_model(a.header), 3);
    EXPECT_STREQ(a.header.name, "Name");
    // One changed letter in the name, with the same payload, must change the digest, so the header
    // is part of what is hashed.
    fields.name = "Namf";
    Loaded b = load(build_tune(fields));
    EXPECT_STRNE(a.header.md5, b.header.md5);
    EXPECT_EQ(std::string(a.header.md5).size(), 32u);
}

TEST(Loader, RandomBytesNeverCrash) {
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> image(random() % 400);
        for (uint8_t& b : image) b = static_cast<uint8_t>(random());
        // Random bytes hardly ever form a valid magic, so odd rounds get one to reach the checks
        // behind it.
        if (round % 2 && image.size() >= 4) std::copy_n("PSID", 4, image.begin());
        Loaded loaded = load(image);
        if (loaded.result == 0) {
            // The payload must end within the 64 KiB of memory, or copying it there would run past
            // the end.
            EXPECT_LE(loaded.header.load_address + loaded.header.data_length, 65536u);
            EXPECT_GE(loaded.header.sid_count, 1);
            EXPECT_LE(loaded.header.sid_count, 3);
            EXPECT_GE(loaded.header.start_song, 1);
            EXPECT_LE(loaded.header.start_song, loaded.header.songs);
        }
    }
}

}  // namespace
