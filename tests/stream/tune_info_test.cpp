/*
 * Tests the JSON record made from a tune's header and the run settings, and the string escaping
 * for its text. Each record test starts from the same sample header, changes what it needs and
 * formats into a local buffer. One test compares the whole record, which fixes key order and
 * spacing; another looks only for fragments. The last one varies the capacity and compares each
 * cut result with the uncut record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream/tune_info.h"

namespace {

// The terminator goes in at the final length, so an input has to encode to fewer than 256 bytes.
std::string escaped(const char* input) {
    char buf[256];
    BoundedText text{buf, sizeof buf, 0};
    append_json_string(text, input);
    buf[text.len] = '\0';
    return std::string(buf, text.len);
}

TuneHeader sample_tune() {
    TuneHeader tune{};
    std::strcpy(tune.name, "Lied");
    std::strcpy(tune.author, "Jemand");
    std::strcpy(tune.released, "1987");
    tune.version = 2;
    tune.load_address = 0x1000;
    tune.init_address = 0x1000;
    tune.play_address = 0x1003;
    tune.songs = 3;
    tune.start_song = 2;
    tune.sid_address[0] = 0xD400;
    tune.sid_count = 1;
    std::strcpy(tune.md5, "0123456789abcdef0123456789abcdef");
    return tune;
}

// 0x80 is the euro sign, U+20AC, and takes three UTF-8 bytes. 0x81, 0x8D, 0x8F, 0x90 and 0x9D have
// no character in Windows-1252 and become question marks. From 0xA0 up the byte equals the code
// point and takes two bytes.
TEST(JsonString, EscapesAndConvertsWindows1252) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\xE9", "\"\xC3\xA9\""},
        {"\x80", "\"\xE2\x82\xAC\""},
        {"\x99", "\"\xE2\x84\xA2\""},
        {"\x81\x8D\x8F\x90\x9D", "\"?????\""},
        {"\t", "\"\\u0009\""},
        {"\x1F", "\"\\u001f\""},
        {"a/b\x7F", "\"a/b\x7F\""},
        {"\xA0\xFF", "\"\xC2\xA0\xC3\xBF\""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.input;
}

TEST(TuneInfo, RecordHasEveryKeyInOrder) {
    TuneHeader tune = sample_tune();
    RunSettings settings{2, false, false, false, 0};
    char buf[2048];
    uint32_t len = format_tune_info(tune, settings, buf, sizeof buf);
    // Addresses appear in decimal: 0xD400 is 54272, 0x1003 is 4099.
    std::string expected =
        "{\"title\":\"Lied\",\"author\":\"Jemand\",\"released\":\"1987\",\"format\":\"PSID\",\"version\":2,"
        "\"song\":2,\"songs\":3,\"start_song\":2,\"clock\":\"PAL\",\"cps\":985248,\"model\":\"6581\","
        "\"sids\":[54272],\"speed\":\"vbi\",\"load\":4096,\"init\":4096,\"play\":4099,\"start_cycles\":0,"
        "\"md5\":\"0123456789abcdef0123456789abcdef\",\"basic\":false}";
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(len, expected.size());
}

TEST(TuneInfo, RunChoicesAndChipsShowInRecord) {
    TuneHeader tune = sample_tune();
    tune.is_rsid = true;
    tune.basic = true;
    tune.sid_address[1] = 0xD420;
    tune.sid_address[2] = 0xDE00;
    tune.sid_count = 3;
    // The start cycle needs more than 32 bits, so a narrower conversion on the way would show.
    RunSettings settings{1, true, true, true, 12345678901234ull};
    char buf[2048];
    format_tune_info(tune, settings, buf, sizeof buf);
    std::string record(buf);
    for (const char* part :
         {"\"format\":\"RSID\"", "\"clock\":\"NTSC\",\"cps\":1022727,\"model\":\"8580\"",
          "\"sids\":[54272,54304,56832]", "\"speed\":\"cia\"", "\"start_cycles\":12345678901234", "\"basic\":true}"}) {
        EXPECT_NE(record.find(part), std::string::npos) << part;
    }
}

TEST(TuneInfo, SmallBufferCutsButReturnsFullLength) {
    TuneHeader tune = sample_tune();
    RunSettings settings{1, false, false, false, 0};
    char full[2048];
    uint32_t full_len = format_tune_info(tune, settings, full, sizeof full);
    // A capacity of full_len still loses the last character to the terminator; full_len + 1 is the
    // first that holds everything. With 0 there is no room even for the terminator, so the buffer
    // must stay untouched.
    for (uint32_t cap : {0u, 1u, 2u, 10u, full_len, full_len + 1}) {
        char buf[2048];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(format_tune_info(tune, settings, buf, cap), full_len) << cap;
        if (cap == 0) {
            EXPECT_EQ(buf[0], 'x');
            continue;
        }
        uint32_t kept = std::min(cap - 1, full_len);
        EXPECT_EQ(std::string(buf), std::string(full, kept)) << cap;
        EXPECT_EQ(buf[cap], 'x') << "wrote past the capacity " << cap;
    }
}

}  // namespace
