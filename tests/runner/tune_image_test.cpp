// ravkor's tune mode below the frame: the run of a tune image returns its status and what the
// frame would print, and leaves nothing behind that the next run could see.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "examples/tune_builder.h"
#include "runner/frame.h"
#include "tests/support/run_command.h"

namespace {

// Builds small tune images in memory, runs them in-process through run_tune_image and checks the
// returned status, the report and the output file. One tune increments a memory counter at each
// play call and writes it to the volume registers, so its output depends on the memory a run
// starts with. The first test puts other runs between two runs of that tune and compares their
// files, then compares with the program's own output. The second goes through the failures and the
// report fields that describe them.
constexpr uint8_t RTS = 0x60;

// init at $1000 returns; play at $1001 counts $1100 up and writes it to the volume of each chip.
TuneFields counting_tune() {
    // The payload is 17 bytes, $1000 to $1010, so the counter at $1100 lies outside the image and
    // loading the tune again does not reset it. A count left by an earlier run would therefore
    // change the volumes written.
    TuneFields fields;
    fields.name = "Zaehler";
    fields.payload = {RTS,  0xEE, 0x00, 0x11,                                // INC $1100
                      0xAD, 0x00, 0x11,                                      // LDA $1100
                      0x8D, 0x18, 0xD4, 0x8D, 0x38, 0xD4, 0x8D, 0x58, 0xD4,  // STA $D418, $D438, $D458
                      RTS};
    fields.play_address = 0x1001;
    return fields;
}

// The end time and the output path each take effect with their own flag, so value and flag are set
// together.
RunnerOptions options_to(const std::string& output, double seconds) {
    RunnerOptions options;
    options.end_seconds = seconds;
    options.end_given = true;
    options.has_output_path = true;
    options.output_path = output;
    return options;
}

int run_image(const std::vector<uint8_t>& tune, const RunnerOptions& options, TuneRunReport& report) {
    return run_tune_image(tune.data(), static_cast<uint32_t>(tune.size()), options, report);
}

TEST(TuneImage, RunsDoNotDependOnEarlierRunsAndMatchTheProgram) {
    const std::string dir = make_temp_dir();
    const std::vector<uint8_t> plain = build_tune(counting_tune());
    TuneFields three = counting_tune();
    three.version = 4;
    // The header byte gives the middle digits of the chip address: 0x42 is $D420 and 0x44 is
    // $D440, whose volume registers at offset $18 are the $D438 and $D458 that play writes.
    three.second_sid = 0x42;
    three.third_sid = 0x44;
    three.flags = 0x0028;  // NTSC, 8580
    three.songs = 2;
    three.speed = 1;
    const std::vector<uint8_t> other = build_tune(three);
    ASSERT_TRUE(write_file(dir + "/plain.sid", plain));

    TuneRunReport report;
    ASSERT_EQ(run_image(plain, options_to(dir + "/first.sje", 0.5), report), 0);
    ASSERT_TRUE(report.played);
    RunnerOptions late = options_to(dir + "/other.sje", 0.7);
    late.start_given = true;
    late.start_seconds = 0.2;
    late.song = 2;
    late.text_mode = true;
    ASSERT_EQ(run_image(other, late, report), 0);
    // A rejected image between the good runs checks that an early failure leaves nothing behind
    // either.
    EXPECT_EQ(run_image({'P', 'S', 'I', 'D'}, options_to(dir + "/none.sje", 0.5), report), 2);
    ASSERT_EQ(run_image(plain, options_to(dir + "/again.sje", 0.5), report), 0);

    const std::string first = read_file(dir + "/first.sje");
    // Without a minimum size, two empty or missing outputs could compare as equal.
    EXPECT_GT(first.size(), 100u);
    EXPECT_EQ(read_file(dir + "/again.sje"), first);
    // No output path is given here, so the program's standard output is what must match the file.
    const CommandResult program =
        run_command(program_command(RAVKOR_PATH) + " " + shell_quote(dir + "/plain.sid") + " -t 0.5");
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(program.out, first);
}

TEST(TuneImage, FailuresComeBackWithWhatTheFramePrints) {
    const std::string dir = make_temp_dir();
    const std::vector<uint8_t> plain = build_tune(counting_tune());
    TuneFields basic_fields = counting_tune();
    basic_fields.magic = "RSID";
    // An RSID header must have play address 0.
    basic_fields.play_address = 0;
    basic_fields.flags = 0x0016;  // BASIC
    const std::vector<uint8_t> basic = build_tune(basic_fields);

    RunnerOptions song_five = options_to(dir + "/out.sje", 0.1);
    song_five.song = 5;
    RunnerOptions bad_model = options_to(dir + "/out.sje", 0.1);
    bad_model.has_model_choice = true;
    bad_model.model_choice = "6582";
    const RunnerOptions no_directory = options_to(dir + "/missing/out.sje", 0.1);
    const RunnerOptions fine = options_to(dir + "/out.sje", 0.1);
    struct Case {
        const char* what;
        std::vector<uint8_t> tune;
        RunnerOptions options;
        int status;
        TuneRunFailure failure;
        // Needed beside failure: the BASIC tune also ends as TUNE_RUN_DONE, but with status 3 and
        // nothing played.
        bool played;
    };
    const Case cases[] = {
        {"too short", {'P', 'S', 'I', 'D', 0, 2}, fine, 2, TUNE_RUN_REJECTED, false},
        {"song 5 of 1", plain, song_five, 1, TUNE_RUN_NO_SONG, false},
        {"model 6582", plain, bad_model, 1, TUNE_RUN_USAGE, false},
        {"output directory missing", plain, no_directory, 1, TUNE_RUN_NO_OUTPUT, false},
        {"BASIC tune", basic, fine, 3, TUNE_RUN_DONE, false},
        {"plain tune", plain, fine, 0, TUNE_RUN_DONE, true},
    };
    for (const Case& c : cases) {
        // A new report for each case keeps values of the previous one from meeting the
        // expectations.
        TuneRunReport report;
        EXPECT_EQ(run_image(c.tune, c.options, report), c.status) << c.what;
        EXPECT_EQ(report.failure, c.failure) << c.what;
        EXPECT_EQ(report.played, c.played) << c.what;
    }

    // One report serves three runs, so each run's fields are checked before the next run.
    TuneRunReport report;
    run_image({'P', 'S', 'I', 'D', 0, 2}, fine, report);
    EXPECT_STREQ(report.message, "Datei zu kurz");
    run_image(plain, song_five, report);
    EXPECT_EQ(report.song, 5);
    EXPECT_EQ(report.songs, 1);
    run_image(plain, no_directory, report);
    EXPECT_EQ(report.error, ENOENT);
}

}  // namespace
