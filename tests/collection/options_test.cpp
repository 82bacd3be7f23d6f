// kolekto's command line: what goes to ravkor, to sonaro and to parallel, and every value that
// one of them would refuse is refused here, before any work.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/options.h"

namespace {

// Takes the arguments by value so that a test can pass a braced list directly.
bool parse(std::vector<std::string> args, KolektoOptions& options, std::string& error) {
    return parse_kolekto_options(args, options, error);
}

TEST(KolektoOptions, HandsEachOptionToItsProgram) {
    KolektoOptions options;
    std::string error;
    // The folders stand between the options on purpose: the first free word is the source, the
    // second the target. --model and --modell differ by one letter and go to different programs.
    ASSERT_TRUE(
        parse({"src", "-t", "7",         "--modell", "8580",        "out", "--model",      "6581", "--sshlogin", "host",
               "-j",  "3",  "--laengen", "db.md5",   "--qualitaet", "2",   "--ausblenden", "1.5",  "--format",   "ogg"},
              options, error))
        << error;
    EXPECT_EQ(options.source, "src");
    EXPECT_EQ(options.target, "out");
    EXPECT_EQ(options.format, "ogg");
    EXPECT_EQ(options.jobs, 3);
    EXPECT_EQ(options.lengths_path, "db.md5");
    // The run time is passed on to ravkor and is also kept as a number in end_seconds.
    EXPECT_EQ(options.ravkor_args, (std::vector<std::string>{"-t", "7", "--model", "6581"}));
    EXPECT_EQ(options.login_args, (std::vector<std::string>{"--sshlogin", "host"}));
    // This list has a fixed order of its own: the fade comes before --qualitaet although the
    // command line gives them the other way round. The rate and --ohne-nachklang are there without
    // being asked for.
    EXPECT_EQ(options.sonaro_args, (std::vector<std::string>{"--modell", "8580", "-r", "44100", "--ohne-nachklang",
                                                             "--ausblenden", "1.5", "--qualitaet", "2"}));
    EXPECT_TRUE(options.end_given);
    EXPECT_EQ(options.end_seconds, 7.0);
}

TEST(KolektoOptions, DefaultsToFlacAt44100WithAFade) {
    KolektoOptions options;
    std::string error;
    ASSERT_TRUE(parse({"a", "b"}, options, error)) << error;
    EXPECT_EQ(options.format, "flac");
    // With no run time given, planning falls back to the song length database.
    EXPECT_FALSE(options.end_given);
    EXPECT_EQ(options.sonaro_args,
              (std::vector<std::string>{"-r", "44100", "--ohne-nachklang", "--ausblenden", DEFAULT_FADE_SECONDS,
                                        "--qualitaet", std::to_string(DEFAULT_FLAC_LEVEL)}));
}

// Which rates are accepted depends on the format: 44100 is the default elsewhere but refused for
// Opus, whose default is 48000.
TEST(KolektoOptions, OpusTakesItsOwnRates) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        const char* rate;
    };
    const Case cases[] = {
        {{"a", "b", "--format", "opus"}, true, "48000"},
        {{"a", "b", "--format", "opus", "-r", "24000"}, true, "24000"},
        {{"a", "b", "--format", "opus", "-r", "44100"}, false, ""},
        {{"a", "b", "--format", "mp3", "-r", "22050"}, true, "22050"},
    };
    for (const Case& c : cases) {
        KolektoOptions options;
        std::string error;
        EXPECT_EQ(parse(c.args, options, error), c.accepted) << c.args.back() << " " << error;
        // A refused command line promises nothing about rate, so the empty string in that case is
        // only a filler.
        if (c.accepted) {
            EXPECT_EQ(options.rate, c.rate);
        }
    }
}

TEST(KolektoOptions, RefusesWhatAProgramWouldRefuse) {
    struct Case {
        std::vector<std::string> args;
        const char* message;  // part of the error
    };
    // Apart from the last two, each case has both folders and a single bad option, so nothing else
    // can cause the refusal. In "-t -5" the -5 is read as the value and then refused, not taken
    // for another option. The upper limit of --qualitaet follows the format: 9 is too high for
    // FLAC, 11 for ogg.
    const Case cases[] = {
        {{"a", "b", "-s", "2"}, "unbekannte Option: -s"},  // the song is kolekto's choice
        {{"a", "b", "-o", "x.sje"}, "unbekannte Option: -o"},
        {{"a", "b", "--stereo"}, "unbekannte Option: --stereo"},  // chosen by the chip count
        {{"a", "b", "--modell"}, "--modell braucht einen Wert"},
        {{"a", "b", "-r", "48k"}, "-r 48k"},
        {{"a", "b", "-r", "0"}, "-r 0"},
        {{"a", "b", "--modell", "8581"}, "--modell 8581"},
        {{"a", "b", "--model", "8581"}, "--model 8581"},
        {{"a", "b", "-t", "zehn"}, "-t zehn"},
        {{"a", "b", "-t", "-5"}, "-t -5"},
        {{"a", "b", "--ueber", "0"}, "--ueber 0"},
        {{"a", "b", "--stumm", "8"}, "--stumm 8"},
        {{"a", "b", "--verstaerkung", "laut"}, "--verstaerkung laut"},
        {{"a", "b", "--ausblenden", "-1"}, "--ausblenden -1"},
        {{"a", "b", "--qualitaet", "9"}, "--qualitaet 9"},  // FLAC levels end at 8
        {{"a", "b", "--format", "ogg", "--qualitaet", "11"}, "--qualitaet 11"},
        {{"a", "b", "--format", "aiff"}, "--format aiff"},
        {{"a", "b", "-j", "0"}, "-j 0"},
        {{"a"}, "QUELLE und ZIEL fehlen"},
        {{"a", "b", "c"}, "zu viele Argumente: c"},
    };
    for (const Case& c : cases) {
        KolektoOptions options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error)) << c.message;
        // Only a part of the message is compared, so the text around it may change freely.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(KolektoOptions, FoldersMayFollowTheEndOfOptions) {
    KolektoOptions options;
    std::string error;
    // After "--" a leading dash has no meaning: "-src" becomes the source and "--dry-run" the
    // target.
    ASSERT_TRUE(parse({"-t", "1", "--", "-src", "--dry-run"}, options, error)) << error;
    EXPECT_EQ(options.source, "-src");
    EXPECT_EQ(options.target, "--dry-run");
    // Shows that the word was not also read as the option of that name.
    EXPECT_FALSE(options.dry_run);
}

// Each word stands alone here; any other command line without folders is refused with "QUELLE und
// ZIEL fehlen".
TEST(KolektoOptions, HelpAndVersionNeedNoPlaces) {
    for (const char* word : {"--help", "-h", "--version"}) {
        KolektoOptions options;
        std::string error;
        EXPECT_TRUE(parse({word}, options, error)) << word;
        EXPECT_TRUE(options.help || options.version) << word;
    }
}

TEST(KolektoOptions, FingerprintFollowsEverythingThatChangesTheFile) {
    const std::vector<std::string> base = {"a", "b"};
    // Each variant adds one option to the base, so a fingerprint equal to the plain one points to
    // that option. An option that affects the sound or the file but is missing from the
    // fingerprint would leave outdated files in place.
    const std::vector<std::vector<std::string>> variants = {
        {"a", "b", "-t", "7"},          {"a", "b", "--model", "8580"}, {"a", "b", "--modell", "8580"},
        {"a", "b", "-r", "48000"},      {"a", "b", "--resample"},      {"a", "b", "--ausblenden", "0"},
        {"a", "b", "--qualitaet", "8"}, {"a", "b", "--format", "wav"}, {"a", "b", "--stumm", "1"},
    };
    KolektoOptions plain;
    std::string error;
    ASSERT_TRUE(parse(base, plain, error));
    const std::string plain_line = render_fingerprint(plain);
    for (const auto& args : variants) {
        KolektoOptions options;
        ASSERT_TRUE(parse(args, options, error)) << error;
        // args[2] is the added option, right after the two folders.
        EXPECT_NE(render_fingerprint(options), plain_line) << args[2];
    }
    // Where and how many: no change to the files.
    KolektoOptions elsewhere;
    // The database path is left out because lengths enter later: song_fingerprint combines this
    // line with the seconds of each song.
    ASSERT_TRUE(parse({"x", "y", "-j", "4", "--log", "l", "-S", "host", "--laengen", "db"}, elsewhere, error));
    EXPECT_EQ(render_fingerprint(elsewhere), plain_line);
}

}  // namespace
