/*
 * Checks how the runner reads its command line, from single numbers up to whole argument lists.
 * The number parsers return whether the text is acceptable and pass the value through a pointer,
 * so the tests look at the value only after a success. The option tests go through one helper that
 * builds an argument vector as main would get it, then check the outcome and the filled options.
 * Parsing goes from left to right, which decides whether an error, the help or the version comes
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runner/frame.h"

namespace {

// The prefix picks the base: "$" and "0x" hexadecimal, a leading 0 octal, otherwise decimal. So
// "010" is 8 and "08" fails, since 8 is no octal digit. Space is allowed before the number but not
// after it, and a lone "$" counts as 0.
TEST(ParseNumber, NotationsAndWholeArgument) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"10", true, 10},
        {"$A", true, 10},
        {"$a", true, 10},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"", true, 0},
        {"$", true, 0},
        {" 7", true, 7},
        {"+7", true, 7},
        {"12x", false, 0},
        {"$G", false, 0},
        {"08", false, 0},
        {"7 ", false, 0},
        {"abc", false, 0},
        {"-1", true, UINT64_MAX},  // negated modulo 2^64, as strtoul does
        {"4294967298", true, 4294967298u},
        {"$FFFFFFFFFFFFFFFF", true, UINT64_MAX},
        {"18446744073709551616", false, 0},  // beyond 64 bits
        {"$10000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(parse_number(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Here a number out of range is accepted and held at the nearest limit, where the unsigned parser
// refuses it. Thus "$FFFFFFFFFFFFFFFF" gives INT64_MAX and not -1. Trailing characters are still
// an error.
TEST(ParseNumber, SignedReadingSaturatesBeyond64Bits) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"-1", true, -1},
        {"4294967298", true, 4294967298},
        {"-4294967298", true, -4294967298},
        {"$A", true, 10},
        {"010", true, 8},
        {"99999999999999999999", true, INT64_MAX},
        {"-99999999999999999999", true, INT64_MIN},
        {"$FFFFFFFFFFFFFFFF", true, INT64_MAX},
        {"1y", false, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(parse_signed_number(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Both limits, 0 and 1000000, are allowed. "-0" passes because negative zero is not less than
// zero. "nan" needs care: it compares false with both limits, so a test for "too small or too
// large" alone would let it in.
TEST(ParseSeconds, RangeAndNotation) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0", true},   {"1000000", true}, {"1.5", true},  {"1e3", true},  {"-5", false}, {"1000001", false},
                 {"2x", false}, {"", false},       {"nan", false}, {"inf", false}, {"-0", true}};
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(parse_seconds(c.text, &value), c.ok) << c.text;
    }
}

// Takes the arguments without the program name, which is put in front first: inserting later could
// move the strings and leave the collected pointers dangling. The pointers are valid only until
// this function returns.
CliOutcome parse(std::vector<std::string> args, RunnerOptions& options) {
    args.insert(args.begin(), "ravkor");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_options(static_cast<int>(argv.size()), argv.data(), options);
}

// Most lists hold one fault: no tune, a missing or unusable value, an unknown option or a second
// path. "-" counts as a path, so "a.sid", "-" is one too many, even after "--". Values cannot be
// joined with "=", and "-tt" is not read as a repeated "-t".
TEST(ParseOptions, CommandLineErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"a.sid", "-t"},
        {"a.sid", "-t", "-5"},
        {"a.sid", "-t", "1000001"},
        {"a.sid", "--ab", "2x"},
        {"a.sid", "b.sid"},
        {"--cputest", "x.bin", "a.sid", "b.sid"},
        {"a.sid", "-"},
        {"a.sid", "-x"},
        {"a.sid", "-tt", "5"},
        {"a.sid", "--info=1"},
        {"a.sid", "-s", "1y"},
        {"--cputest", "x.bin", "--laden", "zz"},
        {"--", "a.sid", "b.sid"},
        {"a.sid", "--", "-"},
        {"-x", "-h"},                       // left to right: the error before the help
        {"a.sid", "--spur", "4294967296"},  // beyond the count's 32 bits
        {"a.sid", "--spur", "-1"},
        {"a.sid", "-s", "18446744073709551616x"},
    };
    for (const auto& args : bad) {
        RunnerOptions options;
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(parse(args, options), CLI_USAGE) << joined;
    }
}

// Help and version stop the parsing at once, so "--bogus" after "-h" is not reported and "a.sid"
// after "--version" is not stored. An option that needs a value takes the next argument whatever
// it looks like: "-o" swallows "--help" as its file name.
TEST(ParseOptions, StandardOptionsAndTheEndOfOptions) {
    struct Case {
        std::vector<std::string> args;
        CliOutcome outcome;
        std::string tune_path;
    } cases[] = {
        {{"--help"}, CLI_HELP, ""},
        {{"a.sid", "-h", "--bogus"}, CLI_HELP, "a.sid"},
        {{"--version", "a.sid", "b.sid"}, CLI_VERSION, ""},
        {{"-o", "--help", "a.sid"}, CLI_RUN, "a.sid"},
        {{"--", "-x.sid"}, CLI_RUN, "-x.sid"},
        {{"--info", "--", "--help"}, CLI_RUN, "--help"},
        {{"-"}, CLI_RUN, "-"},
    };
    for (const Case& c : cases) {
        RunnerOptions options;
        EXPECT_EQ(parse(c.args, options), c.outcome) << c.args[0];
        EXPECT_EQ(options.tune_path, c.tune_path) << c.args[0];
    }
    // The German spelling "--modell" sets the same field as "--model".
    RunnerOptions model;
    ASSERT_EQ(parse({"a.sid", "--modell", "8580"}, model), CLI_RUN);
    EXPECT_EQ(model.model_choice, "8580");
}

TEST(ParseOptions, ValuesAndLastOneWins) {
    RunnerOptions options;
    ASSERT_EQ(parse({"-s",     "$A",       "tune.sid", "-t",           "0",       "--ab",   "1e2",
                     "-o",     "-",        "--model",  "6582",         "--pal",   "--ntsc", "--text",
                     "--info", "--stat",   "--spur",   "0x10",         "--laden", "70000",  "--start",
                     "$C000",  "--erfolg", "010",      "--fehlerbyte", "$200",    "-s",     "3"},
                    options),
              CLI_RUN);
    EXPECT_EQ(options.tune_path, "tune.sid");
    // "-s" is given twice: "$A" (10) first, then 3 at the end.
    EXPECT_EQ(options.song, 3);
    EXPECT_EQ(options.end_seconds, 0.0);
    EXPECT_TRUE(options.start_given);
    EXPECT_EQ(options.start_seconds, 100.0);
    EXPECT_EQ(options.output_path, "-");
    EXPECT_EQ(options.model_choice, "6582");
    EXPECT_EQ(options.clock_choice, CLOCK_NTSC);
    EXPECT_TRUE(options.text_mode && options.info_only && options.print_stats);
    EXPECT_EQ(options.trace_count, 16u);
    // Only the low 16 bits of an address are kept: 70000 - 65536 = 4464 = 0x1170.
    EXPECT_EQ(options.test_load_address, 0x1170);
    EXPECT_EQ(options.test_start_address, 0xC000);
    // The flag tells a given address from one left at its default.
    EXPECT_TRUE(options.has_success_address);
    EXPECT_EQ(options.success_address, 8);
    EXPECT_EQ(options.error_byte_address, 0x200);

    // The opposite order to the list above, which shows that position decides and not a preference
    // for NTSC.
    RunnerOptions later_pal;
    ASSERT_EQ(parse({"a.sid", "--ntsc", "--pal"}, later_pal), CLI_RUN);
    EXPECT_EQ(later_pal.clock_choice, CLOCK_PAL);
}

}  // namespace
