#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

const std::string TUNES = std::string(TESTDATA_DIR) + "/tunes/";

std::string chain(const std::string& tune, const std::string& ravkor_args, const std::string& sonaro_args) {
    std::string pipeline = "set -o pipefail; " + program_command(RAVKOR_PATH) + " " + shell_quote(tune) + " " +
                           ravkor_args + " | " + program_command(SONARO_PATH) + " " + sonaro_args;
    return "bash -c " + shell_quote(pipeline);
}

// Number of 8-bit samples that differ from silence by more than a step or two.
size_t audible_samples(const std::string& samples) {
    size_t n = 0;
    for (char c : samples) n += std::abs(static_cast<int>(static_cast<signed char>(c))) > 2;
    return n;
}

TEST(Chain, EverySharedTuneRendersTenSecondsOfSound) {
    ASSERT_TRUE(std::filesystem::is_directory(TUNES)) << "test tunes missing: " << TUNES;
    for (const auto& entry : std::filesystem::directory_iterator(TUNES)) {
        if (entry.path().extension() != ".sid") continue;
        std::string tune = entry.path().string();
        std::string name = entry.path().filename().string();
        bool basic = run_command(program_command(RAVKOR_PATH) + " --info " + shell_quote(tune)).status == 3;
        CommandResult r = run_command(chain(tune, "-t 10", ""));
        EXPECT_EQ(r.status, basic ? 3 : 0) << name << r.err;
        // 10 s of recording plus the half-second tail at 22050 samples per second.
        size_t expected = basic ? 11025 : 231525;
        EXPECT_NEAR(static_cast<double>(r.out.size()), static_cast<double>(expected), 2.0) << name;
        if (!basic) {
            EXPECT_GT(audible_samples(r.out), r.out.size() / 20) << name << ": silent";
        }
    }
}

TEST(Chain, SixteenBitDoublesTheBytesPerSample) {
    std::string tune = TUNES + "Commando.sid";
    CommandResult eight = run_command(chain(tune, "-t 2", "-r 44100"));
    CommandResult sixteen = run_command(chain(tune, "-t 2", "--s16 -r 44100"));
    EXPECT_EQ(eight.status, 0);
    EXPECT_EQ(sixteen.status, 0);
    EXPECT_EQ(sixteen.out.size(), 2 * eight.out.size());
    EXPECT_NEAR(static_cast<double>(eight.out.size()), 2.5 * 44100, 2.0);
}

TEST(Chain, SecondChipIsRendered) {
    // The same stream rendered once with both chips and once with a header that names one chip,
    // so that the second chip's events are ignored: the second chip must make a difference.
    std::string tune = TUNES + "Phonky_2SID.sid";
    CommandResult both = run_command(chain(tune, "-t 5", "--s16"));
    ASSERT_EQ(both.status, 0);
    std::string dir = make_temp_dir();
    std::string stream = dir + "/phonky.sje";
    ASSERT_EQ(run_command(program_command(RAVKOR_PATH) + " " + shell_quote(tune) + " -t 5 -o " + stream).status, 0);
    // Rewrite the header so the reader sets up one chip: the second chip's events are then ignored.
    std::string bytes = read_file(stream);
    size_t sids = bytes.find("\"sids\":[54272,54304]");
    ASSERT_NE(sids, std::string::npos);
    bytes.replace(sids, 20, "\"sids\":[54272      ]");
    CommandResult one = run_command(program_command(SONARO_PATH) + " --s16", bytes);
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(one.out.size(), both.out.size());
    EXPECT_NE(one.out, both.out) << "the second chip's writes changed nothing";
}

// The stream with one chip in its header and only the events of chip `keep`, moved to chip 0;
// the other events go to chip 4's slot, which advances time and writes nothing.
std::string single_chip_stream(const std::string& stream, int keep) {
    const size_t header_length = static_cast<unsigned char>(stream[4]) | static_cast<unsigned char>(stream[5]) << 8;
    std::string header = stream.substr(6, header_length);
    const size_t sids = header.find("\"sids\":[54272,54304]");
    if (sids == std::string::npos) return "";
    header.replace(sids, 20, "\"sids\":[54272      ]");
    std::string out = stream.substr(0, 6) + header;
    for (size_t at = 6 + header_length; at < stream.size();) {
        while (static_cast<unsigned char>(stream[at]) & 0x80) out += stream[at++];  // the delta
        out += stream[at++];
        if (at >= stream.size()) break;
        const auto control = static_cast<unsigned char>(stream[at++]);
        const int chip = (control >> 5) & 3;
        const int reg = control & 0x1F;
        if (control == 0x7F) {
            out += static_cast<char>(control);
            break;
        }
        out += static_cast<char>(chip == keep ? reg : 0x60 | reg);
        out += stream[at++];
    }
    return out;
}

TEST(Chain, StereoPutsEachChipOfATwoChipTuneOnItsSide) {
    std::string stream =
        run_command(program_command(RAVKOR_PATH) + " " + shell_quote(TUNES + "Phonky_2SID.sid") + " -t 5").out;
    ASSERT_GT(stream.size(), 100u);
    CommandResult stereo = run_command(program_command(SONARO_PATH) + " --stereo --s16", stream);
    CommandResult left = run_command(program_command(SONARO_PATH) + " --s16", single_chip_stream(stream, 0));
    CommandResult right = run_command(program_command(SONARO_PATH) + " --s16", single_chip_stream(stream, 1));
    ASSERT_EQ(stereo.status, 0);
    ASSERT_EQ(stereo.out.size(), 2 * left.out.size());
    ASSERT_EQ(right.out.size(), left.out.size());
    EXPECT_NE(left.out, right.out);
    std::string l, r;
    for (size_t at = 0; at + 4 <= stereo.out.size(); at += 4) {
        l += stereo.out.substr(at, 2);
        r += stereo.out.substr(at + 2, 2);
    }
    EXPECT_EQ(l, left.out);
    EXPECT_EQ(r, right.out);
}

}  // namespace
