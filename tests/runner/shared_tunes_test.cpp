#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

const std::string TUNES = std::string(TESTDATA_DIR) + "/tunes/";

// Header values from the table in the test tunes' README.
struct Expected {
    const char* file;
    const char* format;
    int version, songs, start_song;
    const char* clock;
    const char* model;
    std::vector<unsigned> sids;
    unsigned load, init, play;
    const char* speed;
    bool basic;
};

const std::vector<Expected> TABLE = {
    {"Commando.sid", "PSID", 2, 11, 1, "PAL", "6581", {0xD400}, 0x5000, 0x5F80, 0x5012, "vbi", false},
    {"Monty_on_the_Run.sid", "PSID", 2, 19, 1, "PAL", "6581", {0xD400}, 0x8000, 0x8000, 0x8012, "vbi", false},
    {"Lightforce.sid", "PSID", 2, 1, 1, "PAL", "6581", {0xD400}, 0xF000, 0xF0B9, 0xF0BF, "vbi", false},
    {"Cybernoid.sid", "PSID", 2, 2, 1, "PAL", "6581", {0xD400}, 0xAE00, 0xAE00, 0xAE06, "vbi", false},
    {"Wizball.sid", "PSID", 2, 9, 4, "PAL", "6581", {0xD400}, 0x45D0, 0x6390, 0x6600, "cia", false},
    {"Reel_Fishing_preview.sid", "PSID", 2, 57, 1, "PAL", "6581", {0xD400}, 0x2000, 0x2003, 0x2000, "vbi", false},
    {"Qix.sid", "PSID", 2, 11, 11, "NTSC", "6581", {0xD400}, 0xE000, 0xE000, 0xE006, "vbi", false},
    {"Caren_and_the_Tangled_Tentacles.sid", "PSID", 2, 40, 1, "PAL", "8580", {0xD400}, 0x1000, 0x2430, 0x2433, "vbi",
     false},
    {"Supremacy.sid", "PSID", 2, 3, 1, "PAL", "6581", {0xD400}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"MicroProse_Soccer_V1.sid", "PSID", 2, 14, 5, "PAL", "6581", {0xD400}, 0xAC13, 0xC000, 0x0000, "vbi", false},
    {"Arkanoid.sid", "RSID", 2, 20, 1, "PAL", "6581", {0xD400}, 0x2000, 0x4000, 0x0000, "cia", false},
    {"Musik_Run_Stop.sid", "RSID", 2, 1, 1, "PAL", "6581", {0xD400}, 0x0800, 0x0800, 0x0000, "cia", false},
    {"Impossible_Mission.sid", "RSID", 2, 9, 9, "NTSC", "6581", {0xD400}, 0x0880, 0x2944, 0x0000, "cia", false},
    {"Randomly_generated_music_BASIC.sid", "RSID", 2, 256, 1, "PAL", "6581", {0xD400}, 0x0801, 0x0801, 0x0000, "cia",
     true},
    {"Music_Box_Dancer_BASIC.sid", "RSID", 2, 1, 1, "NTSC", "6581", {0xD400}, 0x0801, 0x0801, 0x0000, "cia", true},
    {"Phonky_2SID.sid", "PSID", 3, 1, 1, "PAL", "8580", {0xD400, 0xD420}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"Finity_2SID.sid", "PSID", 3, 1, 1, "PAL", "8580", {0xD400, 0xDE00}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"Stereophonik_6581_2SID.sid", "RSID", 3, 1, 1, "PAL", "6581", {0xD400, 0xD420}, 0x1400, 0xCE00, 0x0000, "cia",
     false},
    {"3SID_Tracker_Demo_1_3SID.sid", "PSID", 4, 1, 1, "PAL", "8580", {0xD400, 0xDE00, 0xDF00}, 0x0FF4, 0x0FF4, 0x1003,
     "cia", false},
    {"A_Walk_in_the_Countryside_3SID.sid", "PSID", 4, 1, 1, "PAL", "8580", {0xD400, 0xD420, 0xD440}, 0x1000, 0x1880,
     0x1890, "vbi", false},
    {"Zak_McKracken.sid", "PSID", 2, 74, 1, "NTSC", "6581", {0xD400}, 0x3854, 0x3880, 0x3854, "vbi", false},
    {"Ghosts_n_Goblins_Arcade.sid", "PSID", 2, 34, 1, "PAL", "6581", {0xD400}, 0x1D00, 0xBF00, 0xBF03, "vbi", false},
    {"visy.sid", "PSID", 2, 1, 1, "PAL", "6581", {0xD400}, 0x1006, 0x1103, 0x1006, "vbi", false},
};

TEST(SharedTunes, InfoRecordMatchesTheTable) {
    ASSERT_TRUE(std::filesystem::is_directory(TUNES)) << "test tunes missing: " << TUNES;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TUNES)) files += entry.path().extension() == ".sid";
    EXPECT_EQ(files, TABLE.size()) << "every shared tune needs a row";
    for (const Expected& e : TABLE) {
        std::string path = TUNES + e.file;
        CommandResult r = run_command(program_command(RAVKOR_PATH) + " --info " + shell_quote(path));
        EXPECT_EQ(r.status, e.basic ? 3 : 0) << e.file;
        ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << e.file << ": one line";
        nlohmann::json record = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(record.is_object()) << e.file;
        CommandResult md5sum = run_command("md5sum " + shell_quote(path));
        EXPECT_EQ(record["md5"], md5sum.out.substr(0, 32)) << e.file;
        EXPECT_EQ(record["format"], e.format) << e.file;
        EXPECT_EQ(record["version"], e.version) << e.file;
        EXPECT_EQ(record["songs"], e.songs) << e.file;
        EXPECT_EQ(record["start_song"], e.start_song) << e.file;
        EXPECT_EQ(record["song"], e.start_song) << e.file;
        EXPECT_EQ(record["clock"], e.clock) << e.file;
        EXPECT_EQ(record["model"], e.model) << e.file;
        EXPECT_EQ(record["sids"].get<std::vector<unsigned>>(), e.sids) << e.file;
        EXPECT_EQ(record["load"], e.load) << e.file;
        EXPECT_EQ(record["init"], e.init) << e.file;
        EXPECT_EQ(record["play"], e.play) << e.file;
        EXPECT_EQ(record["speed"], e.speed) << e.file;
        EXPECT_EQ(record["basic"], e.basic) << e.file;
        EXPECT_EQ(record["start_cycles"], 0) << e.file;
    }
}

}  // namespace
