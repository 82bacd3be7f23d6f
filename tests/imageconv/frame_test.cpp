/*
 * Checks how command-line words become settings and how those settings are judged for a mode.
 * parse_option_value turns one word into a 32-bit number, parse_options applies name and value
 * pairs to a Settings object, and mode_arguments_valid decides whether the result suits a mode
 * such as parse_mode returns. A value that is no number reads as 0 instead of being refused, so a
 * bad box or palette has to be caught by the mode check.
 */
#include "imageconv/frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// decimal digit: "0x10" gives 0, and "010" gives 10, not octal 8. Beyond a 32-bit limit the result
// is that limit, even for numbers too long for 64 bits.
TEST(OptionValue, ReadsDecimalWithSaturationAtThe32BitLimits) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"  +7", 7},
        {"-13", -13},
        {"\t9x", 9},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},
        {"010", 10},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_option_value(c.text), c.expected) << "'" << c.text << "'";
}

TEST(Options, DefaultsWhenNoneGiven) {
    Settings settings;
    // With a count of 0 the word pointer is null and must not be read.
    ASSERT_EQ(parse_options(0, nullptr, settings), CLI_RUN);
    // The numbers are spelled out because the next test builds its expectations from a default
    // Settings, so a changed default would go unnoticed there.
    EXPECT_EQ(settings.first_index, 0);
    EXPECT_EQ(settings.colours, 256);
    EXPECT_EQ(settings.box_width, 320);
    EXPECT_EQ(settings.box_height, 240);
    EXPECT_EQ(settings.fixed, 0);
    EXPECT_EQ(settings.quality, 90);
}

TEST(Options, PairsInAnyOrderLastValueWinsQualityClamped) {
    struct Case {
        std::vector<const char*> words;
        bool accepted;
        Settings expected;
    };
    // Starts from the defaults and changes the named fields, so an option that also wrote to
    // another field would fail the comparison.
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // A name without a value, an unknown name or a word after "--" is refused, while a "--" at the
    // end is accepted. Quality is clamped to 1..100 instead of being refused.
    const Case cases[] = {
        {{"--hoehe", "10", "--breite", "20"}, true, with([](Settings& s) { s.box_height = 10, s.box_width = 20; })},
        {{"--erste", "3", "--erste", "5"}, true, with([](Settings& s) { s.first_index = 5; })},
        {{"--farben", "16", "--fest", "1"}, true, with([](Settings& s) { s.colours = 16, s.fixed = 1; })},
        {{"--qualitaet", "0"}, true, with([](Settings& s) { s.quality = 1; })},
        {{"--qualitaet", "-5"}, true, with([](Settings& s) { s.quality = 1; })},
        {{"--qualitaet", "250"}, true, with([](Settings& s) { s.quality = 100; })},
        {{"--qualitaet", "100"}, true, with([](Settings& s) { s.quality = 100; })},
        {{"--farben"}, false, Settings{}},
        {{"--erste", "1", "--farben"}, false, Settings{}},
        {{"--colours", "4"}, false, Settings{}},
        {{"--breite", "4", "breite", "4"}, false, Settings{}},
        {{"-erste", "4"}, false, Settings{}},
        {{"--breite", "4", "--"}, true, with([](Settings& s) { s.box_width = 4; })},
        {{"--breite", "4", "--", "--hoehe", "4"}, false, Settings{}},
        {{"--help"}, false, Settings{}},            // not CLI_RUN: the frame shows the usage text
        {{"--erste", "--help"}, true, Settings{}},  // a value that reads as 0
    };
    for (const Case& c : cases) {
        Settings settings;
        const bool accepted = parse_options(static_cast<int>(c.words.size()), c.words.data(), settings) == CLI_RUN;
        const std::string label = c.words.empty() ? std::string() : c.words[0];
        EXPECT_EQ(accepted, c.accepted) << label;
        // The fields are compared just for accepted words; what a refused parse leaves in settings
        // is left open.
        if (!c.accepted || !accepted) continue;
        EXPECT_EQ(settings.first_index, c.expected.first_index) << label;
        EXPECT_EQ(settings.colours, c.expected.colours) << label;
        EXPECT_EQ(settings.box_width, c.expected.box_width) << label;
        EXPECT_EQ(settings.box_height, c.expected.box_height) << label;
        EXPECT_EQ(settings.fixed, c.expected.fixed) << label;
        EXPECT_EQ(settings.quality, c.expected.quality) << label;
    }
}

TEST(Modes, OnlyTheFourModeWords) {
    struct Case {
        const char* word;
        Mode mode;
    };
    // The whole word must match, and case counts.
    const Case cases[] = {{"bmp", MODE_BMP},     {"ppm", MODE_PPM},     {"png", MODE_PNG},      {"jpg", MODE_JPG},
                          {"gif", MODE_UNKNOWN}, {"BMP", MODE_UNKNOWN}, {"jpeg", MODE_UNKNOWN}, {"", MODE_UNKNOWN}};
    for (const Case& c : cases) EXPECT_EQ(parse_mode(c.word), c.mode) << c.word;
}

// A bmp palette fills consecutive slots from first, and the end may not pass 256: 240 + 16 passes,
// 241 + 16 does not. The count is colours, or 16 with the fixed set. Bmp and ppm also need a
// positive box; png and jpg ignore all of this. In the last row 255 + INT32_MIN is far below 256,
// so the count needs a lower limit of its own.
TEST(ModeChecks, BoxAndPaletteRangeBeforeAnyFileIsRead) {
    struct Case {
        Mode mode;
        int first;
        int colours;
        int fixed;
        int width;
        int height;
        bool valid;
    };
    const Case cases[] = {
        {MODE_PPM, 0, 256, 0, 320, 240, true},
        {MODE_PPM, 0, 256, 0, 0, 240, false},
        {MODE_PPM, 0, 256, 0, 320, -1, false},
        {MODE_PPM, -5, 9999, 0, 1, 1, true},  // palette settings mean nothing to ppm
        {MODE_PNG, -5, 0, 0, 0, 0, true},
        {MODE_JPG, -5, 0, 0, 0, 0, true},
        {MODE_BMP, 240, 16, 0, 320, 240, true},
        {MODE_BMP, 250, 16, 0, 320, 240, false},
        {MODE_BMP, 241, 1, 1, 320, 240, false},  // the fixed set always takes 16 slots
        {MODE_BMP, 240, 0, 1, 320, 240, true},   // colours do not count with the fixed set
        {MODE_BMP, 240, 9999, 1, 320, 240, true},
        {MODE_BMP, 10, 256, 0, 320, 240, false},  // 266 slots
        {MODE_BMP, 10, 246, 0, 320, 240, true},
        {MODE_BMP, 0, 256, 0, 320, 240, true},
        {MODE_BMP, 0, 257, 0, 320, 240, false},
        {MODE_BMP, 0, 0, 0, 320, 240, false},
        {MODE_BMP, -1, 16, 0, 320, 240, false},
        {MODE_BMP, 0, 16, 0, 0, 240, false},
        {MODE_BMP, 0, 16, 0, 320, 0, false},
        {MODE_BMP, INT32_MAX, INT32_MAX, 0, 320, 240, false},  // wraps negative in 32 bits
        {MODE_BMP, INT32_MAX, 16, 1, 320, 240, false},
        {MODE_BMP, 255, INT32_MIN, 0, 320, 240, false},
    };
    for (const Case& c : cases) {
        Settings s;
        s.first_index = c.first;
        s.colours = c.colours;
        s.fixed = c.fixed;
        s.box_width = c.width;
        s.box_height = c.height;
        EXPECT_EQ(mode_arguments_valid(c.mode, s), c.valid)
            << "mode " << c.mode << " first " << c.first << " colours " << c.colours << " fixed " << c.fixed << " box "
            << c.width << "x" << c.height;
    }
}

}  // namespace
