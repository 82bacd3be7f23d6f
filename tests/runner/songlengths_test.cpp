/*
 * Tests the reading of song lengths on three levels: a single time, one database line, and a whole
 * file handed over as an open stream. The first two take strings, while the third writes its text
 * to a temporary file and checks which line of which section counts. Results come back through
 * pointers, so the tests set the variables beforehand and look at them only where the call should
 * have filled them or left them alone. The last tests cover input that never ends and input that
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/options.h"
#include "runner/songlengths.h"
#include "tests/support/run_command.h"

namespace {

// The key the tests search for: 32 digits in lower case, although an upper-case key in the
// database has to match it too.
constexpr const char* MD5_TEXT = "c4c5ff8cfefdf683c50e66775cfac1ee";

TEST(SongLength, Notations) {
    // Seconds need two digits below 60. A fraction of one to three digits and one letter in
    // brackets may follow, but nothing else, not even a blank. The fraction is decimal, so .05 and
    // .5 differ. The limit is inclusive: 16666:40 is exactly 1000000 s and passes, one second more
    // does not.
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    } cases[] = {
        {"3:56", true, 236.0},
        {"0:06", true, 6.0},
        {"12:00", true, 720.0},
        {"0:00", true, 0.0},
        {"1:02.123", true, 62.123},
        {"1:02.5", true, 62.5},
        {"1:02.05", true, 62.05},
        {"2:15(G)", true, 135.0},
        {"0:01.500(M)", true, 1.5},
        {"1:2", false, 0},
        {"1:60", false, 0},
        {"1:002", false, 0},
        {":30", false, 0},
        {"1:30.", false, 0},
        {"1:30.1234", false, 0},
        {"1:30(GG)", false, 0},
        {"1:30(G", false, 0},
        {"1:30 ", false, 0},
        {"-1:30", false, 0},
        {"1.30", false, 0},
        {"", false, 0},
        {"16666:40", true, 1000000.0},
        {"16666:41", false, 0},
        {"99999999:00", false, 0},
    };
    for (const Case& c : cases) {
        double seconds = -1.0;
        EXPECT_EQ(parse_song_length(c.text, MAX_SECONDS, &seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
    // The same double as the decimal text that -t would read.
    double seconds = 0;
    ASSERT_TRUE(parse_song_length("7:15.042", MAX_SECONDS, &seconds));
    // Compared exactly: adding 420 and 15.042 as doubles could be off in the last bit, and the
    // same length would then not be the same value for -t.
    EXPECT_EQ(seconds, std::strtod("435.042", nullptr));
}

TEST(SongLength, DatabaseLines) {
    // One bad time rejects the whole line, even when the wanted song's own time is good. A line
    // that lacks the wanted song is still a line of this tune, with its songs counted. Blanks,
    // tabs and a carriage return around the parts do not matter.
    struct Case {
        std::string line;
        int song;
        bool tune_line;
        int songs;
        double seconds;  // -1: the song is not on the line
    } cases[] = {
        {std::string(MD5_TEXT) + "=3:56 1:02 0:06", 2, true, 3, 62.0},
        {std::string(MD5_TEXT) + "=3:56 1:02 0:06", 3, true, 3, 6.0},
        {std::string(MD5_TEXT) + "=3:56 1:02 0:06", 4, true, 3, -1.0},
        {std::string(MD5_TEXT) + "=3:56\r", 1, true, 1, 236.0},
        {"  " + std::string(MD5_TEXT) + " =  3:56   1:02\t0:06  \r", 3, true, 3, 6.0},
        {"C4C5FF8CFEFDF683C50E66775CFAC1EE=0:10", 1, true, 1, 10.0},
        {std::string(MD5_TEXT) + "=3:56 1:2", 1, false, 0, 0},
        {std::string(MD5_TEXT) + "=", 1, false, 0, 0},
        {std::string(MD5_TEXT) + "=3:56 x", 1, false, 0, 0},
        {std::string(MD5_TEXT), 1, false, 0, 0},
        {std::string(MD5_TEXT).substr(1) + "=3:56", 1, false, 0, 0},
        {"d" + std::string(MD5_TEXT).substr(1) + "=3:56", 1, false, 0, 0},
        {"; " + std::string(MD5_TEXT) + "=3:56", 1, false, 0, 0},
        {"", 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        int songs = 0;
        // Also the expected value when the song is not on the line, so the call must not store a
        // length then.
        double seconds = -1.0;
        EXPECT_EQ(read_tune_line(c.line, MD5_TEXT, c.song, MAX_SECONDS, &songs, &seconds), c.tune_line) << c.line;
        if (c.tune_line) {
            EXPECT_EQ(songs, c.songs) << c.line;
            EXPECT_EQ(seconds, c.seconds) << c.line;
        }
    }
}

class SongLengthFile : public ::testing::Test {
  protected:
    LengthLookup lookup(const std::string& text, int song, double* seconds, const char* md5 = MD5_TEXT) {
        const std::string path = make_temp_dir() + "/Songlengths.md5";
        // Binary mode keeps the line ends exactly as the tests wrote them.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        std::FILE* in = std::fopen(path.c_str(), "rb");
        const LengthLookup result = lookup_song_length(in, md5, song, MAX_SECONDS, seconds);
        // The file stays the caller's: the lookup reads it but does not close it.
        std::fclose(in);
        return result;
    }
};

TEST_F(SongLengthFile, FirstValidLineOfTheDatabaseSectionCounts) {
    const std::string md5 = MD5_TEXT;
    // The first valid line decides. If it lacks the wanted song, the result is missing, even when
    // a later line for the same key has it; an invalid line is passed over and the next one
    // counts. Lines under another section header are ignored, while lines before any header count.
    // Key and time take 37 characters, so padding with MAX_DATABASE_LINE - 37 blanks gives a line
    // of exactly the limit, which is still read.
    struct Case {
        std::string text;
        int song;
        LengthLookup result;
        double seconds;
    } cases[] = {
        {"[Database]\n; /Commando.sid\n" + md5 + "=3:56 1:02\n", 2, LENGTH_FOUND, 62.0},
        {"[Database]\r\n; /Commando.sid\r\n" + md5 + "=3:56 1:02\r\n", 1, LENGTH_FOUND, 236.0},
        {md5 + "=0:30", 1, LENGTH_FOUND, 30.0},  // no section header, no final line end
        {"[Database]\n" + md5 + "=3:56 1:02\n", 3, LENGTH_MISSING, 0},
        {"[Database]\n" + md5 + "=3:56 1:02\n" + md5 + "=1:00 1:00 1:00\n", 3, LENGTH_MISSING, 0},
        {"[Database]\n" + md5 + "=3:56 bad\n" + md5 + "=1:11 1:12\n", 2, LENGTH_FOUND, 72.0},
        {"[Other]\n" + md5 + "=1:00\n[Database]\n" + md5 + "=2:00\n", 1, LENGTH_FOUND, 120.0},
        {"[Database]\n[Other]\n" + md5 + "=1:00\n", 1, LENGTH_MISSING, 0},
        {"[Database]\nno equals sign\n=\n===\n\n   \n" + md5 + "=0:07\n", 1, LENGTH_FOUND, 7.0},
        {"", 1, LENGTH_MISSING, 0},
        // Lines beyond MAX_DATABASE_LINE are skipped whole, valid or not, in one chunk or across many.
        {"[Database]\n;" + std::string(MAX_DATABASE_LINE, 'x') + "\n" + md5 + "=0:08\n", 1, LENGTH_FOUND, 8.0},
        {"[Database]\n" + md5 + "=0:09" + std::string(MAX_DATABASE_LINE, ' ') + "\n" + md5 + "=0:10\n", 1, LENGTH_FOUND,
         10.0},
        {"[Database]\n" + md5 + "=0:09" + std::string(MAX_DATABASE_LINE * 9, ' ') + "\n", 1, LENGTH_MISSING, 0},
        {"[Database]\n" + md5 + "=0:11" + std::string(MAX_DATABASE_LINE - 37, ' ') + "\n", 1, LENGTH_FOUND, 11.0},
        {"[Database]\n" + md5 + "=0:09" + std::string(MAX_DATABASE_LINE * 9, ' '), 1, LENGTH_MISSING, 0},
    };
    for (const Case& c : cases) {
        double seconds = -1.0;
        EXPECT_EQ(lookup(c.text, c.song, &seconds), c.result) << c.text;
        if (c.result == LENGTH_FOUND) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST_F(SongLengthFile, LinesAcrossReadChunksAndLongLines) {
    // Thousands of other tunes' lines first, so the tune's line crosses the reader's chunks; and
    // one line of 256 songs.
    std::string text = "[Database]\n";
    // The keys are the numbers themselves in 32 hexadecimal digits, so a filler line can be looked
    // up as well.
    for (int i = 0; text.size() < 200000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "; /X/%d.sid\n%032x=1:%02d 0:01\n", i, i, i % 60);
        text += line;
    }
    std::string lengths;
    for (int song = 1; song <= 256; ++song) {
        char length[16];
        // Each song lasts as many seconds as its number, so 256 becomes 4:16 and a wrong position
        // shows in the result.
        std::snprintf(length, sizeof length, " %d:%02d", song / 60, song % 60);
        lengths += length;
    }
    // Each round moves the tune's line by one byte, so a chunk border falls on a different
    // character.
    for (int pad = 0; pad < 3; ++pad) {
        const std::string database =
            text + std::string(static_cast<std::size_t>(pad), ';') + "\n" + MD5_TEXT + "=" + lengths.substr(1) + "\n";
        double seconds = 0;
        ASSERT_EQ(lookup(database, 256, &seconds), LENGTH_FOUND);
        EXPECT_EQ(seconds, 256.0);
        ASSERT_EQ(lookup(database, 77, &seconds), LENGTH_FOUND);
        EXPECT_EQ(seconds, 77.0);
    }
    double seconds = 0;
    EXPECT_EQ(lookup(text, 1, &seconds, "000000000000000000000000000000ff"), LENGTH_FOUND);
    EXPECT_EQ(seconds, 60.0 + 255 % 60);
}

TEST(SongLengthRead, AnEndlessFileEndsAtTheSizeLimit) {
    std::FILE* in = std::fopen("/dev/zero", "rb");
    ASSERT_NE(in, nullptr);
    double seconds = 0;
    // There is no newline in this input either, so the limit has to work in the middle of a line.
    EXPECT_EQ(lookup_song_length(in, MD5_TEXT, 1, MAX_SECONDS, &seconds), LENGTH_TOO_LARGE);
    std::fclose(in);
}

TEST(SongLengthRead, ADirectoryIsAReadError) {
    // On Linux a directory can be opened for reading; the error comes with the first read.
    std::FILE* in = std::fopen(make_temp_dir().c_str(), "rb");
    ASSERT_NE(in, nullptr);
    double seconds = 0;
    // Cleared so that an older value cannot pass for the one the lookup has to leave behind.
    errno = 0;
    EXPECT_EQ(lookup_song_length(in, MD5_TEXT, 1, MAX_SECONDS, &seconds), LENGTH_READ_ERROR);
    EXPECT_EQ(errno, EISDIR);
    std::fclose(in);
}

}  // namespace
