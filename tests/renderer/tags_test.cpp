// Tags from the stream header: which header text becomes which tag, and the character sets.

#include <gtest/gtest.h>

#include <string>

#include "renderer/tags.h"

namespace {

TEST(Tags, HeaderFieldsBecomeTags) {
    struct Case {
        std::string header;
        bool is_8580;
        AudioTags expected;
    };
    const Case cases[] = {
        {R"({"title":"Commando","author":"Rob Hubbard","released":"1985 Elite","song":3,"songs":11,)"
         R"("md5":"c4c5ff8cfefdf683c50e66775cfac1ee","model":"6581"})",
         false,
         {"Commando", "Rob Hubbard", "1985", "1985 Elite", "Commando", "3",
          "Lied 3 von 11, MD5 c4c5ff8cfefdf683c50e66775cfac1ee, SID 6581"}},
        // The model that sounds, not the header's; the year wherever it stands.
        {R"({"title":"T","author":"A","released":"(C) 1987-88 Firebird","song":1,"songs":1,"model":"6581"})",
         true,
         {"T", "A", "1987", "(C) 1987-88 Firebird", "T", "1", "Lied 1 von 1, SID 8580"}},
        // JSON escapes come out as UTF-8.
        {R"({"title":"Gr\u00fcne Wiese","author":"J\u00f6rg","released":"19xx <?>"})",
         false,
         {"Grüne Wiese", "Jörg", "", "19xx <?>", "Grüne Wiese", "", "SID 6581"}},
        // A header in Latin-1 bytes is no JSON as it stands: it is read as Latin-1.
        {"{\"title\":\"Gr\xfcne\",\"author\":\"\xc5ke\",\"released\":\"2001\",\"song\":2,\"songs\":0}",
         false,
         {"Grüne", "Åke", "2001", "2001", "Grüne", "2", "SID 6581"}},
        // Not JSON at all: only the model.
        {"title=Foo", true, {"", "", "", "", "", "", "SID 8580"}},
        {"", false, {"", "", "", "", "", "", "SID 6581"}},
    };
    for (const Case& c : cases) {
        const AudioTags tags = tags_from_header(c.header, c.is_8580);
        EXPECT_EQ(tags.title, c.expected.title) << c.header;
        EXPECT_EQ(tags.artist, c.expected.artist) << c.header;
        EXPECT_EQ(tags.date, c.expected.date) << c.header;
        EXPECT_EQ(tags.copyright, c.expected.copyright) << c.header;
        EXPECT_EQ(tags.album, c.expected.album) << c.header;
        EXPECT_EQ(tags.track, c.expected.track) << c.header;
        EXPECT_EQ(tags.comment, c.expected.comment) << c.header;
    }
}

TEST(Tags, FirstYearIsTheFirstRunOfExactlyFourDigits) {
    const struct {
        const char* text;
        const char* year;
    } cases[] = {
        {"1985 Elite", "1985"}, {"(C) 2003 Foo", "2003"},
        {"12345 1999", "1999"}, {"86 Ocean 1986", "1986"},
        {"19??", ""},           {"", ""},
        {"2020", "2020"},       {"x1234", "1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_year(c.text), c.year) << c.text;
}

TEST(Tags, Latin1RoundTripsAndOtherCharactersBecomeQuestionMarks) {
    const struct {
        std::string utf8;
        std::string latin1;
    } cases[] = {
        {"plain", "plain"},
        {"Gr\xc3\xbcn \xc3\x85ke \xc3\xbf", "Gr\xfcn \xc5ke \xff"},
        {"\xe2\x82\xac 5", "? 5"},    // the euro sign is beyond Latin-1
        {"\xf0\x9f\x8e\xb5!", "?!"},  // four bytes, one character
        {"a\xc3", "a?"},              // cut inside a sequence
        {"\x80x", "?x"},              // a stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1) << c.utf8;
        if (c.latin1.find('?') == std::string::npos) {
            EXPECT_EQ(latin1_to_utf8(c.latin1), c.utf8);
        }
    }
}

}  // namespace
