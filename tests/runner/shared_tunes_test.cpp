/*
 * Checks the program against real tunes in two ways. The info record of each tune is compared
 * field by field with a hand-kept table, and the end cycle of played songs with their lengths in a
 * database file. end_cycle runs the program and reads the end from its statistics, while cycles
 * turns the expected seconds into the same unit. The table also drives the last test, so a new
 * tune needs a row there before both kinds of check cover it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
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
    // Base addresses of the sound chips in order: one in the version 2 rows, two in version 3 and
    // three in version 4.
    std::vector<unsigned> sids;
    // A play address of 0 means that there is no play routine to call; all RSID rows have it, and
    // one PSID row.
    unsigned load, init, play;
    const char* speed;
    // Decides the expected exit status, 3 instead of 0, and keeps the tune out of the length test,
    // which needs a played song.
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
    {"Caren_and_the_Tangled_Tentacles.sid",
     "PSID",
     2,
     40,
     1,
     "PAL",
     "8580",
     {0xD400},
     0x1000,
     0x2430,
     0x2433,
     "vbi",
     false},
    {"Supremacy.sid", "PSID", 2, 3, 1, "PAL", "6581", {0xD400}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"MicroProse_Soccer_V1.sid", "PSID", 2, 14, 5, "PAL", "6581", {0xD400}, 0xAC13, 0xC000, 0x0000, "vbi", false},
    {"Arkanoid.sid", "RSID", 2, 20, 1, "PAL", "6581", {0xD400}, 0x2000, 0x4000, 0x0000, "cia", false},
    {"Musik_Run_Stop.sid", "RSID", 2, 1, 1, "PAL", "6581", {0xD400}, 0x0800, 0x0800, 0x0000, "cia", false},
    {"Impossible_Mission.sid", "RSID", 2, 9, 9, "NTSC", "6581", {0xD400}, 0x0880, 0x2944, 0x0000, "cia", false},
    {"Randomly_generated_music_BASIC.sid",
     "RSID",
     2,
     256,
     1,
     "PAL",
     "6581",
     {0xD400},
     0x0801,
     0x0801,
     0x0000,
     "cia",
     true},
    {"Music_Box_Dancer_BASIC.sid", "RSID", 2, 1, 1, "NTSC", "6581", {0xD400}, 0x0801, 0x0801, 0x0000, "cia", true},
    {"Phonky_2SID.sid", "PSID", 3, 1, 1, "PAL", "8580", {0xD400, 0xD420}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"Finity_2SID.sid", "PSID", 3, 1, 1, "PAL", "8580", {0xD400, 0xDE00}, 0x1000, 0x1000, 0x1003, "vbi", false},
    {"Stereophonik_6581_2SID.sid",
     "RSID",
     3,
     1,
     1,
     "PAL",
     "6581",
     {0xD400, 0xD420},
     0x1400,
     0xCE00,
     0x0000,
     "cia",
     false},
    {"3SID_Tracker_Demo_1_3SID.sid",
     "PSID",
     4,
     1,
     1,
     "PAL",
     "8580",
     {0xD400, 0xDE00, 0xDF00},
     0x0FF4,
     0x0FF4,
     0x1003,
     "cia",
     false},
    {"A_Walk_in_the_Countryside_3SID.sid",
     "PSID",
     4,
     1,
     1,
     "PAL",
     "8580",
     {0xD400, 0xD420, 0xD440},
     0x1000,
     0x1880,
     0x1890,
     "vbi",
     false},
    {"Zak_McKracken.sid", "PSID", 2, 74, 1, "NTSC", "6581", {0xD400}, 0x3854, 0x3880, 0x3854, "vbi", false},
    {"Ghosts_n_Goblins_Arcade.sid", "PSID", 2, 34, 1, "PAL", "6581", {0xD400}, 0x1D00, 0xBF00, 0xBF03, "vbi", false},
    {"visy.sid", "PSID", 2, 1, 1, "PAL", "6581", {0xD400}, 0x1006, 0x1103, 0x1006, "vbi", false},
};

TEST(SharedTunes, InfoRecordMatchesTheTable) {
    ASSERT_TRUE(std::filesystem::is_directory(TUNES)) << "test tunes missing: " << TUNES;
    size_t files = 0;
    // The comparison gives 0 or 1, so the sum counts the tunes and passes over other files such as
    // the database.
    for (const auto& entry : std::filesystem::directory_iterator(TUNES)) files += entry.path().extension() == ".sid";
    // Only the number is compared here. A row whose file is missing shows up in the loop, where
    // the program fails on it.
    EXPECT_EQ(files, TABLE.size()) << "every shared tune needs a row";
    for (const Expected& e : TABLE) {
        std::string path = TUNES + e.file;
        CommandResult r = run_command(program_command(RAVKOR_PATH) + " --info " + shell_quote(path));
        EXPECT_EQ(r.status, e.basic ? 3 : 0) << e.file;
        // The first newline must also be the last character. Empty output gets through, as both
        // sides are then the largest size_t, and is stopped by the object check below.
        ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << e.file << ": one line";
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object.
        nlohmann::json record = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(record.is_object()) << e.file;
        // An independent tool computes the sum, so an error in the program's own MD5 cannot hide.
        // The digits are the first 32 characters of its output.
        CommandResult md5sum = run_command("md5sum " + shell_quote(path));
        EXPECT_EQ(record["md5"], md5sum.out.substr(0, 32)) << e.file;
        EXPECT_EQ(record["format"], e.format) << e.file;
        EXPECT_EQ(record["version"], e.version) << e.file;
        EXPECT_EQ(record["songs"], e.songs) << e.file;
        EXPECT_EQ(record["start_song"], e.start_song) << e.file;
        // No song is asked for, so the start song must be the chosen one.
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

// Has to stay below TUNES: globals of one source file are initialized in the order of their
// definition.
const std::string DATABASE = TUNES + "Songlengths_subset.md5";

// The end cycle from ravkor's statistics line; `notes` gets the other lines on standard error.
unsigned long long end_cycle(const std::string& args, std::string* notes = nullptr) {
    // The stream itself is thrown away; only the statistics on standard error matter. The caller
    // must already have quoted the path in the arguments.
    CommandResult r = run_command(program_command(RAVKOR_PATH) + " " + args + " --stat -o /dev/null");
    EXPECT_EQ(r.status, 0) << args;
    std::istringstream lines(r.err);
    std::string line;
    unsigned long long cycle = 0;
    bool seen = false;
    while (std::getline(lines, line)) {
        // The skipped count of writes is not included in sscanf's result, so 1 means that the end
        // cycle was read.
        if (std::sscanf(line.c_str(), "ravkor: %*u Schreibzugriffe, Ende bei Zyklus %llu", &cycle) == 1) {
            seen = true;
        } else if (notes) {
            *notes += line + "\n";
        }
    }
    // Without this a missing statistics line would look like an end at cycle 0.
    EXPECT_TRUE(seen) << args << ": " << r.err;
    return cycle;
}

// Adding 0.5 rounds to the nearest cycle, so a product just below a whole number is not cut to the
// one before. 1.5 s in PAL gives 1477872.
unsigned long long cycles(double seconds, bool ntsc) {
    return static_cast<unsigned long long>(seconds * (ntsc ? 1022727 : 985248) + 0.5);
}

TEST(SharedTunes, SongLengthsFromTheDatabase) {
    ASSERT_TRUE(std::filesystem::exists(DATABASE)) << "song-length database missing: " << DATABASE;
    // Without -s the start song counts: Wizball starts with song 4 and lasts 215 s, its song 1
    // only 6 s. --pal leaves the 74 s of Qix as they are but turns them into 72908352 cycles
    // instead of 75681798. An explicit -t replaces the database length. visy has no entry, so it
    // gets 600 s and the note.
    struct Case {
        const char* file;
        std::string args;
        double seconds;
        bool ntsc;
        bool note;
    } cases[] = {
        {"Commando.sid", "", 236, false, false},
        {"Commando.sid", "-s 2", 62, false, false},
        {"Wizball.sid", "", 215, false, false},
        {"Wizball.sid", "-s 1", 6, false, false},
        {"Qix.sid", "", 74, true, false},
        {"Qix.sid", "--pal", 74, false, false},
        {"Impossible_Mission.sid", "", 7, true, false},
        {"Phonky_2SID.sid", "", 112, false, false},
        {"3SID_Tracker_Demo_1_3SID.sid", "", 18, false, false},
        {"Commando.sid", "-s 2 -t 3", 3, false, false},
        {"Commando.sid", "-t 1.5 -s 3", 1.5, false, false},
        {"visy.sid", "", 600, false, true},
    };
    for (const Case& c : cases) {
        const std::string path = TUNES + c.file;
        std::string note;
        EXPECT_EQ(end_cycle(shell_quote(path) + " " + c.args + " --laengen " + shell_quote(DATABASE), &note),
                  cycles(c.seconds, c.ntsc))
            << c.file << " " << c.args;
        // Also proves that the other rows print nothing besides the statistics. The song number
        // can be fixed because visy has just one song.
        EXPECT_EQ(note, c.note ? "ravkor: keine Laenge fuer Lied 1 in " + path + "\n" : "") << c.file;
    }
}

// Every shared tune's start song ends at its length in the database, read here by a plain split.
TEST(SharedTunes, EveryStartSongEndsAtItsDatabaseLength) {
    const std::string database = read_file(DATABASE);
    ASSERT_FALSE(database.empty()) << "song-length database missing: " << DATABASE;
    for (const Expected& e : TABLE) {
        // A BASIC tune ends with status 3, which end_cycle would count as a failure.
        if (e.basic) continue;
        const std::string path = TUNES + e.file;
        const std::string md5 = run_command("md5sum " + shell_quote(path)).out.substr(0, 32);
        // The newline in front ties the match to the start of a line. Newline, 32 digits and
        // equals sign make the 34 characters skipped below.
        const size_t line = database.find("\n" + md5 + "=");
        if (line == std::string::npos) continue;  // visy is not in the collection
        std::istringstream lengths(database.substr(line + 34, database.find('\n', line + 1) - line - 34));
        std::string length;
        // Reads on until the start song's entry is in the variable; for Wizball that is the
        // fourth.
        for (int song = 0; song < e.start_song; ++song) lengths >> length;
        unsigned minutes = 0, seconds = 0;
        // A length of 3:56 gives 3 and 56, hence 236 s. A fraction after the seconds would not be
        // read.
        ASSERT_EQ(std::sscanf(length.c_str(), "%u:%u", &minutes, &seconds), 2) << e.file;
        EXPECT_EQ(end_cycle(shell_quote(path) + " --laengen " + shell_quote(DATABASE)),
                  cycles(minutes * 60.0 + seconds, std::string(e.clock) == "NTSC"))
            << e.file;
    }
}

}  // namespace
