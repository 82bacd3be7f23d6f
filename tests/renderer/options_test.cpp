/*
 * Drives parse_options with argument lists and checks what comes back: an outcome, the filled
 * RenderSettings and, for a usage error, the argument that caused it. Every test goes through the
 * parse helper, which puts a program name in front of the arguments. The tables start each row
 * with new settings, so a row's values come from the defaults and its own arguments. Together the
 * tests show that reading goes left to right, that a later option replaces an earlier one, and
 * that bad numbers are not refused at this stage.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "renderer/options.h"

namespace {

// The pointers handed on belong to the strings in args, which must stay alive and unchanged during
// the call. The count alone marks the end, as no null pointer follows the last argument.
CliOutcome parse(const std::vector<std::string>& args, RenderSettings& settings, std::string& bad) {
    std::vector<const char*> argv{"sonaro"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_options(static_cast<int>(argv.size()), argv.data(), settings, bad);
}

TEST(Options, NoArgumentsGiveTheDefaults) {
    RenderSettings s;
    std::string bad;
    ASSERT_EQ(parse({}, s, bad), CLI_RUN);
    EXPECT_EQ(s.rate, 22050.0);
    EXPECT_EQ(s.factor, 4);
    EXPECT_EQ(s.method, SAMPLE_FAST);
    EXPECT_FALSE(s.fine);
    EXPECT_FALSE(s.s16);
    EXPECT_FALSE(s.flush_on_gaps);
    EXPECT_FALSE(s.stereo);
    EXPECT_EQ(s.model_override, "");
    EXPECT_EQ(s.gain, 1.0);
    EXPECT_EQ(s.mute_mask, 0u);
    EXPECT_FALSE(s.no_ring_out);
    EXPECT_EQ(s.fade, "");
    EXPECT_EQ(s.output_path, "");
    EXPECT_EQ(s.quality, "");
}

// Every row states all six values, so an option that also disturbs a neighbouring field fails too.
TEST(Options, EachOptionSetsItsValueAndLaterOnesWin) {
    struct Case {
        std::vector<std::string> args;
        double rate;
        int factor;
        sampling_method method;
        double gain;
        unsigned mute_mask;
        std::string model;
    };
    // Text that is no number gives 0 and still CLI_RUN. The two number options treat large values
    // differently: 4294967297 is 2^32 + 1, from which the mask keeps the low three bits, 1, while
    // the factor is held at INT_MAX instead of wrapping to 1.
    const Case cases[] = {
        {{"-r", "44100"}, 44100, 4, SAMPLE_FAST, 1.0, 0, ""},
        {{"-r", "  4.41e4x"}, 44100, 4, SAMPLE_FAST, 1.0, 0, ""},  // strtod: blanks, exponent, a stop
        {{"-r", "abc"}, 0, 4, SAMPLE_FAST, 1.0, 0, ""},
        {{"--ueber", "8"}, 22050, 8, SAMPLE_FAST, 1.0, 0, ""},
        {{"--ueber", "3.9"}, 22050, 3, SAMPLE_FAST, 1.0, 0, ""},  // atoi: the integer prefix
        {{"--ueber", "x"}, 22050, 0, SAMPLE_FAST, 1.0, 0, ""},
        {{"--fast"}, 22050, 1, SAMPLE_FAST, 1.0, 0, ""},
        {{"--interp"}, 22050, 1, SAMPLE_INTERPOLATE, 1.0, 0, ""},
        {{"--resample"}, 22050, 1, SAMPLE_RESAMPLE, 1.0, 0, ""},
        {{"--ueber", "8", "--fast"}, 22050, 1, SAMPLE_FAST, 1.0, 0, ""},
        {{"--fast", "--ueber", "8"}, 22050, 8, SAMPLE_FAST, 1.0, 0, ""},
        {{"--resample", "--interp"}, 22050, 1, SAMPLE_INTERPOLATE, 1.0, 0, ""},
        {{"-r", "8000", "-r", "48000"}, 48000, 4, SAMPLE_FAST, 1.0, 0, ""},
        {{"--verstaerkung", "2.5"}, 22050, 4, SAMPLE_FAST, 2.5, 0, ""},
        {{"--stumm", "9"}, 22050, 4, SAMPLE_FAST, 1.0, 1, ""},  // low three bits only
        {{"--stumm", "7"}, 22050, 4, SAMPLE_FAST, 1.0, 7, ""},
        {{"--stumm", "-1"}, 22050, 4, SAMPLE_FAST, 1.0, 7, ""},
        {{"--stumm", "4294967297"}, 22050, 4, SAMPLE_FAST, 1.0, 1, ""},  // the low bits of 64
        {{"--ueber", "4294967297"}, 22050, INT_MAX, SAMPLE_FAST, 1.0, 0, ""},
        {{"--ueber", "-4294967295"}, 22050, INT_MIN, SAMPLE_FAST, 1.0, 0, ""},
        {{"--stumm", "2", "--stumm", "4"}, 22050, 4, SAMPLE_FAST, 1.0, 4, ""},
        {{"--modell", "8580"}, 22050, 4, SAMPLE_FAST, 1.0, 0, "8580"},
        {{"--modell", "8580", "--modell", ""}, 22050, 4, SAMPLE_FAST, 1.0, 0, ""},
        {{"--model", "8580"}, 22050, 4, SAMPLE_FAST, 1.0, 0, "8580"},
    };
    for (const Case& c : cases) {
        RenderSettings s;
        std::string bad;
        // A wrong outcome ends the whole test here, so later rows are not tried. The label needs
        // at least one argument in each row.
        ASSERT_EQ(parse(c.args, s, bad), CLI_RUN) << c.args[0];
        EXPECT_EQ(s.rate, c.rate) << c.args[0];
        EXPECT_EQ(s.factor, c.factor) << c.args[0];
        EXPECT_EQ(s.method, c.method) << c.args[0];
        EXPECT_EQ(s.gain, c.gain) << c.args[0];
        EXPECT_EQ(s.mute_mask, c.mute_mask) << c.args[0];
        EXPECT_EQ(s.model_override, c.model) << c.args[0];
    }
}

// None of the three takes a value: if one did, it would swallow its neighbour and leave that flag
// off.
TEST(Options, FlagOptionsSwitchOn) {
    RenderSettings s;
    std::string bad;
    ASSERT_EQ(parse({"--fein", "--s16", "--sofort"}, s, bad), CLI_RUN);
    EXPECT_TRUE(s.fine);
    EXPECT_TRUE(s.s16);
    EXPECT_TRUE(s.flush_on_gaps);
}

// The quality x is no number and still gives CLI_RUN, so the text is passed on unjudged. The
// repeated -o shows the last path winning.
TEST(Options, OutputOptionsKeepTheirTextForTheirChecks) {
    RenderSettings s;
    std::string bad;
    ASSERT_EQ(
        parse({"-o", "a.flac", "--qualitaet", "x", "--ausblenden", "2.5", "--ohne-nachklang", "-o", "b.mp3"}, s, bad),
        CLI_RUN);
    EXPECT_EQ(s.output_path, "b.mp3");
    EXPECT_EQ(s.quality, "x");
    EXPECT_EQ(s.fade, "2.5");
    EXPECT_TRUE(s.no_ring_out);
}

TEST(Options, HelpAndVersionStopTheReading) {
    struct Case {
        std::vector<std::string> args;
        CliOutcome outcome;
        double rate;
    };
    // The rate shows how far reading got: with -h in third place the 8000 before it is already
    // stored, and --bogus behind it causes no usage error.
    const Case cases[] = {
        {{"--help"}, CLI_HELP, 22050},         {{"-r", "8000", "-h", "--bogus"}, CLI_HELP, 8000},
        {{"--version"}, CLI_VERSION, 22050},   {{"-r", "--help"}, CLI_RUN, 0},  // a value, whatever it looks like
        {{"-r", "8000", "--"}, CLI_RUN, 8000},
    };
    for (const Case& c : cases) {
        RenderSettings s;
        std::string bad;
        EXPECT_EQ(parse(c.args, s, bad), c.outcome) << c.args[0];
        EXPECT_EQ(s.rate, c.rate) << c.args[0];
    }
}

TEST(Options, UnknownOrIncompleteArgumentsStopAtThatArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string bad;
    };
    // For an option without its value the reported argument is the option itself. With several bad
    // arguments the first is reported, as in the row with -x before --bogus.
    const Case cases[] = {
        {{"tune.sje"}, "tune.sje"},  // no file names
        {{"-r"}, "-r"},
        {{"--fast", "--ueber"}, "--ueber"},
        {{"--modell"}, "--modell"},
        {{"--verstaerkung"}, "--verstaerkung"},
        {{"--stumm"}, "--stumm"},
        {{"-o"}, "-o"},
        {{"--ausblenden"}, "--ausblenden"},
        {{"--qualitaet"}, "--qualitaet"},
        {{"--FAST"}, "--FAST"},  // case-sensitive
        {{"--fas"}, "--fas"},    // whole arguments only
        {{"-r44100"}, "-r44100"},
        {{"--fein", "-x", "--bogus"}, "-x"},
        {{""}, ""},
        {{"--", "-r", "8000"}, "-r"},  // after "--" nothing is an option
        {{"-r", "8000", "--", "--"}, "--"},
    };
    for (const Case& c : cases) {
        RenderSettings s;
        std::string bad;
        EXPECT_EQ(parse(c.args, s, bad), CLI_USAGE) << c.bad;
        EXPECT_EQ(bad, c.bad);
    }
}

}  // namespace
