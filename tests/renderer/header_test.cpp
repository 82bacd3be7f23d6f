/*
 * Checks the way from the first bytes of a stream to the settings of the chips.
 * read_stream_header() takes the magic, the length and the text from a file; parse_header() then
 * gets clock, model and chip count from that text. It is compared with the two readers behind it,
 * parse_header_json() for text that is a JSON object and parse_header_plain(), which searches for
 * the keys. The last tests use records from format_tune_info(), to show that writer and reader
 * agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "renderer/header.h"
#include "stream/tune_info.h"
#include "test_support.h"

namespace {

TEST(HeaderRead, TakesMagicLengthAndText) {
    struct Case {
        Bytes input;
        HeaderStatus status;
        std::string text;
    };
    const std::string record = tune_record();
    // The length is two bytes, low byte first, so 3, 0 means three bytes of text; the 0x7F after
    // "abc" is no longer part of it. The magic is judged before the length: four wrong bytes are
    // HEADER_NOT_SJE, while the right four alone are HEADER_SHORT.
    const Case cases[] = {
        {StreamBuilder(record).end(), HEADER_OK, record},
        {StreamBuilder("").end(), HEADER_OK, ""},
        {{'S', 'J', 'E', '1', 0, 0}, HEADER_OK, ""},  // nothing after the header is no header error
        {{'S', 'J', 'E', '1', 3, 0, 'a', 'b', 'c', 0x7F}, HEADER_OK, "abc"},
        {{}, HEADER_SHORT, ""},
        {{'S', 'J', 'E'}, HEADER_SHORT, ""},
        {{'S', 'J', 'E', '1'}, HEADER_SHORT, ""},
        {{'S', 'J', 'E', '1', 3}, HEADER_SHORT, ""},
        {{'S', 'J', 'E', '1', 3, 0, 'a', 'b'}, HEADER_SHORT, ""},
        {{'S', 'J', 'E', '2', 0, 0}, HEADER_NOT_SJE, ""},
        {{'#', ' ', '{', '"'}, HEADER_NOT_SJE, ""},  // the text form
        {{'s', 'j', 'e', '1', 0, 0}, HEADER_NOT_SJE, ""},
    };
    for (const Case& c : cases) {
        MemoryFile in(c.input);
        std::string text;
        EXPECT_EQ(read_stream_header(in.file, text), c.status) << c.input.size();
        // The text counts only after success; what a failed read leaves in it is not laid down.
        if (c.status == HEADER_OK) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(HeaderRead, AcceptsTheLongestLength) {
    // 65535 is the most that the two length bytes can express.
    const std::string text(65535, 'x');
    MemoryFile in(StreamBuilder(text).end());
    std::string read;
    ASSERT_EQ(read_stream_header(in.file, read), HEADER_OK);
    EXPECT_EQ(read, text);
    // Shows that the read stopped right behind the text. One byte too many would shift all events
    // after it.
    EXPECT_EQ(std::getc(in.file), 0x00);  // the end marker's delta follows
}

// A row of the parser tables: the two inputs, then the three results expected from them.
struct HeaderCase {
    std::string text;
    std::string model_override;
    double clock;
    bool is_8580;
    int chip_count;
};

// Each message carries the text and the override, because the rows have no names of their own.
void expect_info(const StreamInfo& info, const HeaderCase& c) {
    EXPECT_EQ(info.clock, c.clock) << c.text << " / " << c.model_override;
    EXPECT_EQ(info.is_8580, c.is_8580) << c.text << " / " << c.model_override;
    EXPECT_EQ(info.chip_count, c.chip_count) << c.text << " / " << c.model_override;
}

TEST(HeaderParse, RecordsOfTheTuneRunner) {
    // A fourth address is ignored and an empty list still means one chip, so the count stays from
    // 1 to 3. The model must match as a whole: "85800" is not "8580" and gives the 6581.
    const HeaderCase cases[] = {
        {tune_record(), "", 985248, false, 1},
        {tune_record("1022727"), "", 1022727, false, 1},
        {tune_record("985248", "8580"), "", 985248, true, 1},
        {tune_record("985248", "6581", "54272,54304"), "", 985248, false, 2},
        {tune_record("985248", "6581", "54272,54304,54336"), "", 985248, false, 3},
        {tune_record("985248", "6581", "54272,54304,54336,54368"), "", 985248, false, 3},
        {tune_record("985248", "6581", ""), "", 985248, false, 1},
        // The override: only "8580" selects the 8580, any other text the 6581, empty keeps the header's.
        {tune_record("985248", "6581"), "8580", 985248, true, 1},
        {tune_record("985248", "8580"), "6581", 985248, false, 1},
        {tune_record("985248", "8580"), "SID", 985248, false, 1},
        {tune_record("985248", "8580"), "", 985248, true, 1},
        {tune_record("985248", "85800"), "", 985248, false, 1},
    };
    for (const HeaderCase& c : cases) {
        expect_info(parse_header(c.text, c.model_override), c);
        // Both readers agree on every record the tune runner writes.
        expect_info(parse_header_plain(c.text, c.model_override), c);
    }
}

TEST(HeaderParse, JsonObjectsTakeTopLevelKeysWithDefaults) {
    // Missing keys give 985248, the 6581 and one chip. A wrong type is treated differently by key:
    // for the model and the list it means the default, for the clock it gives 0, so that the
    // mistake is not hidden. Keys inside a nested object do not count.
    const HeaderCase cases[] = {
        {"{}", "", 985248, false, 1},
        {"{\"cps\":1000000.5}", "", 1000000.5, false, 1},
        {"{\"cps\":\"fast\"}", "", 0, false, 1},  // present but no number: refused later
        {"{\"cps\":-5}", "", -5, false, 1},
        {"{\"model\":8580}", "", 985248, false, 1},  // a number is no model text
        {"{\"sids\":54272}", "", 985248, false, 1},
        {"{\"sids\":[]}", "", 985248, false, 1},
        {"{\"sids\":[1,2]}", "", 985248, false, 2},
        {"{\"inner\":{\"cps\":5,\"model\":\"8580\",\"sids\":[1,2,3]}}", "", 985248, false, 1},
        // Key texts inside a title do not count, unlike the plain search.
        {"{\"title\":\"\\\"cps\\\":1 \\\"model\\\":\\\"8580\\\" \\\"sids\\\":[1,2]\",\"cps\":985248}", "", 985248,
         false, 1},
        {" { \"cps\" : 1022727 , \"sids\" : [ 1 , 2 ] } ", "", 1022727, false, 2},
    };
    for (const HeaderCase& c : cases) {
        StreamInfo info;
        // Stops the test on failure, since info would then hold nothing worth comparing.
        ASSERT_TRUE(parse_header_json(c.text, c.model_override, info)) << c.text;
        expect_info(info, c);
        // The combined reader must give the same result as the JSON reader.
        expect_info(parse_header(c.text, c.model_override), c);
    }
}

TEST(HeaderParse, TextThatIsNoJsonObjectIsSearchedAsPlainText) {
    // The search knows no structure: it finds the key anywhere, even after an x, and goes on from
    // the next colon, so the second row with a blank before 44 reads the 7 of "x". A key without a
    // colon counts as missing and keeps 985248, while one with text after the colon gives 0. The
    // last row is a broken object, yet all three values are found.
    const HeaderCase cases[] = {
        {"", "", 985248, false, 1},
        {"", "8580", 985248, true, 1},
        {"[1,2,3]", "", 985248, false, 1},  // JSON, but no object
        {"\"cps\":44", "", 44, false, 1},
        {"\"cps\" 44", "", 985248, false, 1},     // no colon
        {"\"cps\" 44 \"x\":7", "", 7, false, 1},  // the first colon after the key
        {"\"cps\":abc", "", 0, false, 1},
        {"\"model\":\"8580\"", "", 985248, true, 1},
        {"\"model\": 8580\"", "", 985248, false, 1},  // one quote only after the colon
        {"\"model\":\"8580", "", 985248, false, 1},   // no closing quote
        {"\"model\":\"8580\"", "6581", 985248, false, 1},
        {"\"sids\":[1,2]", "", 985248, false, 2},
        {"\"sids\":[1,2,3,4,5]", "", 985248, false, 3},
        {"\"sids\":[]", "", 985248, false, 1},
        {"\"sids\":]1,2[", "", 985248, false, 1},  // brackets the wrong way round
        {"\"sids\":[1,2", "", 985248, false, 1},
        {"\"sids\"", "", 985248, false, 1},
        {"x\"sids\":[1,2]", "", 985248, false, 2},
        {"{\"cps\":1022727,\"model\":\"8580\",\"sids\":[1,2],", "", 1022727, true, 2},
    };
    for (const HeaderCase& c : cases) {
        StreamInfo ignored;
        // The JSON reader has to refuse the text, so that the result below can only come from the
        // plain search.
        EXPECT_FALSE(parse_header_json(c.text, c.model_override, ignored)) << c.text;
        expect_info(parse_header(c.text, c.model_override), c);
    }
}

TEST(HeaderParse, CutRecordKeepsWhatThePlainSearchFinds) {
    // A record cut inside the sids list: the bracket never closes, so one chip.
    const std::string record = tune_record("1022727", "8580", "54272,54304");
    // The list then ends after the comma behind 54272. That comma alone must not count as a second
    // chip, while clock and model stay readable.
    const std::string cut = record.substr(0, record.find("54304"));
    const StreamInfo info = parse_header(cut, "");
    EXPECT_EQ(info.clock, 1022727);
    EXPECT_TRUE(info.is_8580);
    EXPECT_EQ(info.chip_count, 1);
}

}  // namespace

namespace {

// Records made by the tune runner's own formatter, with texts that carry the keys' letters.
TEST(HeaderParse, RunnerRecordsReadRightWhateverTheTitleHolds) {
    const char* titles[] = {
        "Plain",
        // A quote before a key's letters at the end of a text: escaped, the record then holds
        // the key with both its quotes inside the string.
        "x\"cps",
        "\"model",
        "a\"sids",
        "\"cps\":1 \"model\":\"8580\" \"sids\":[1,2,3]",
        "back\\slash \x80\x99\xE9\t",
        "",
    };
    for (const char* title : titles) {
        // The variant's bits choose the settings: bit 0 the model, bit 2 the clock, and the
        // remainder by 3 the number of chips. Variant 5 is an 8580 with the NTSC clock and 1 + 5 %
        // 3 = 3 chips. Over the eight rounds each pair of model and clock meets two different chip
        // counts.
        for (int variant = 0; variant < 8; ++variant) {
            TuneHeader tune{};
            tune.version = 2;
            tune.songs = 3;
            tune.start_song = 1;
            // The title goes into name, author and release text, so its false keys stand in three
            // places. snprintf cuts a text that is too long and still ends it with a zero.
            std::snprintf(tune.name, sizeof tune.name, "%s", title);
            std::snprintf(tune.author, sizeof tune.author, "%s", title);
            std::snprintf(tune.released, sizeof tune.released, "1987 %s", title);
            tune.sid_count = 1 + variant % 3;
            const std::uint16_t addresses[] = {0xD400, 0xD420, 0xDE00};
            for (int c = 0; c < tune.sid_count; ++c) tune.sid_address[c] = addresses[c];
            std::snprintf(tune.md5, sizeof tune.md5, "%s", "0123456789abcdef0123456789abcdef");
            RunSettings settings{};
            settings.song = 2;
            settings.ntsc = variant & 4;
            settings.model_8580 = variant & 1;
            char record[2048];
            // The limit of 2047 keeps the view made from this length inside the buffer of 2048,
            // whatever length is returned.
            const std::uint32_t length =
                std::min<std::uint32_t>(format_tune_info(tune, settings, record, sizeof record), 2047);

            const StreamInfo info = parse_header(std::string_view(record, length), "");
            // Compared with the settings and not with fixed results, so the check is a round trip
            // through writer and reader.
            EXPECT_EQ(info.clock, settings.ntsc ? 1022727.0 : 985248.0) << record;
            EXPECT_EQ(info.is_8580, settings.model_8580) << record;
            EXPECT_EQ(info.chip_count, tune.sid_count) << record;
        }
    }
}

// Keeps the reason for the JSON reader on record: the same text goes through both ways and only
// one gets the clock right.
TEST(HeaderParse, PlainSearchAloneWouldMisreadSuchATitle) {
    TuneHeader tune{};
    std::snprintf(tune.name, sizeof tune.name, "%s", "x\"cps");
    tune.sid_count = 1;
    tune.sid_address[0] = 0xD400;
    RunSettings settings{};
    char record[2048];
    const std::uint32_t length = format_tune_info(tune, settings, record, sizeof record);
    // The escaped quote before cps and the quote that closes the name look like a complete key.
    // The next colon is then the one after "author", and the text behind it is no number, hence 0.
    EXPECT_EQ(parse_header_plain(std::string_view(record, length), "").clock, 0.0);  // read from ,"author"
    EXPECT_EQ(parse_header(std::string_view(record, length), "").clock, 985248.0);
}

}  // namespace
