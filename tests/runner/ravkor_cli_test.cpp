/*
 * Runs the built program through the shell and compares exit status, standard output and standard
 * error, mostly word for word. The RavkorCli fixture writes a playable five-song tune and a BASIC
 * one into a temporary directory before each test; RavkorLengths adds a song-length database keyed
 * by the playable tune's MD5. Most tests are tables of argument strings with their expected
 * results. The statuses seen here are 0 for success, 1 for usage, file and write errors, 2 for a
 * tune file that is too short, and 3 for a BASIC tune.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "examples/tune_builder.h"
#include "runner/md5.h"
#include "tests/support/run_command.h"

namespace {

// Compared in full, on standard error after a usage error and on standard output for --help, so a
// new option has to be added here too.
const std::string USAGE =
    "Aufruf: ravkor DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.sje]\n"
    "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
    "        ravkor --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte ADR]\n";

// GoogleTest builds a new fixture object for every test, so no test sees files left in another
// one's directory.
class RavkorCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        TuneFields fields;
        fields.name = "Fuenf Lieder";
        fields.songs = 5;
        fields.start_song = 2;
        fields.payload = {0x60, 0x60, 0x60, 0x60};  // init and play return at once
        tune = dir + "/tune.sid";
        ASSERT_TRUE(write_file(tune, build_tune(fields)));
        // The same fields are used again, so the BASIC tune differs from the first in magic and
        // flags only and also has five songs with song 2 as the start.
        fields.magic = "RSID";
        fields.flags = 0x0016;  // BASIC
        basic = dir + "/basic.sid";
        ASSERT_TRUE(write_file(basic, build_tune(fields)));
    }
    // In a group, so that redirections among `args` win over the ones that collect the output.
    CommandResult ravkor(const std::string& args) {
        // The shell needs the blank after the opening brace and the semicolon before the closing
        // one.
        return run_command("{ " + program_command(RAVKOR_PATH) + " " + args + "; }");
    }
    std::string dir, tune, basic;
};

// Each row must be refused before anything is played. In the last row the double dash turns
// --cputest into a plain file name, which makes two files where one is allowed.
TEST_F(RavkorCli, UsageErrorsPrintOnlyTheUsageText) {
    for (const char* args :
         {"", "-t", "TUNE -t", "TUNE -t -5", "TUNE --ab 2x", "TUNE TUNE", "TUNE --model 6582", "--cputest x.bin a b",
          "TUNE --bogus", "--info", "--", "TUNE -- TUNE", "TUNE --modell 6582", "-- --cputest x.bin"}) {
        std::string line = args;
        // TUNE stands for the path and may occur twice in a row. The loop ends when none is left,
        // so the path itself must not contain that word.
        size_t at;
        while ((at = line.find("TUNE")) != std::string::npos) line.replace(at, 4, tune);
        CommandResult r = ravkor(line);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, USAGE) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST_F(RavkorCli, HelpAndVersionAnswerOnStandardOutput) {
    const std::string version = std::string("ravkor ") + project_version() + "\n";
    // Arguments are read from left to right: --help ends the run even after a valid tune, but a
    // bad -t before it is reported first. /dev/full can be opened but refuses every write, which
    // shows that a failed write to standard output is noticed. After a double dash, --help is a
    // file name.
    struct Case {
        std::string args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"--help", 0, USAGE, ""},
        {"-h", 0, USAGE, ""},
        {tune + " -s 2 --help", 0, USAGE, ""},
        {"--version", 0, version, ""},
        {"--cputest x.bin --version", 0, version, ""},
        {"-t -5 --help", 1, "", USAGE},  // the error comes first
        {"--help >/dev/full", 1, "", "ravkor: Schreibfehler: No space left on device\n"},
        {"--version >/dev/full", 1, "", "ravkor: Schreibfehler: No space left on device\n"},
        {"-- --help", 1, "", "ravkor: --help: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        CommandResult r = ravkor(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(RavkorCli, TuneAfterDoubleDashOrOnStandardInput) {
    const std::string image = read_file(tune);
    // A name with a leading dash looks like an option unless it follows the double dash. It has to
    // be given as a relative path, hence the cd in the first row.
    ASSERT_TRUE(write_file(dir + "/-x.sid", std::vector<uint8_t>(image.begin(), image.end())));
    // The output of this ordinary run is what the other ways of naming the tune must reproduce.
    const CommandResult by_path = ravkor(tune + " --text -t 1");
    ASSERT_EQ(by_path.status, 0);
    struct Case {
        std::string command;
        std::string input;
    } cases[] = {
        {"cd " + shell_quote(dir) + " && " + program_command(RAVKOR_PATH) + " --text -t 1 -- -x.sid", ""},
        {program_command(RAVKOR_PATH) + " - --text -t 1", image},
        {program_command(RAVKOR_PATH) + " --text -t 1 -", image},
    };
    for (const Case& c : cases) {
        const CommandResult r = run_command(c.command, c.input);
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(r.out, by_path.out) << c.command;
    }
    // A BASIC tune from standard input must give the same record and the same status 3 as one read
    // by path.
    const CommandResult basic_input = run_command(program_command(RAVKOR_PATH) + " - --info", read_file(basic));
    EXPECT_EQ(basic_input.status, 3);
    EXPECT_EQ(basic_input.out, ravkor(basic + " --info").out);
}

// With a tune, 6582 is a usage error. Here the missing file is reported instead, so the value was
// passed over.
TEST_F(RavkorCli, ModelIsNotCheckedInCpuTestMode) {
    CommandResult r = ravkor("--cputest /nonexistent.bin --model 6582");
    EXPECT_EQ(r.err, "ravkor: /nonexistent.bin: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(RavkorCli, FileAndSongErrors) {
    // Fifty times P is no valid magic either, so the expected message shows that the length is
    // checked first.
    std::vector<uint8_t> short_file(50, 'P');
    ASSERT_TRUE(write_file(dir + "/short.sid", short_file));
    const std::string jam = dir + "/jam.bin";
    ASSERT_TRUE(write_file(jam, {0x02}));  // a jam at the start address
    // Single quotes keep the shell from expanding $4 in the address. The blank at the end lets the
    // rows append more options or a redirection.
    const std::string cputest = "--cputest " + jam + " --laden '$400' ";
    const std::string full = "ravkor: Schreibfehler: No space left on device\n";
    // Song numbers are read in C notation, so 010 is octal and reported as 8. The large ones guard
    // against cutting to 32 bits: 4294967298 would become 2, 4294967296 would become 0 and
    // -4294967295 would become 1, all of them accepted. A number beyond 64 bits is reported as the
    // largest signed value. The redirection in "- <&-" closes standard input, so reading it fails.
    struct Case {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
        {"/nonexistent.sid", 1, "ravkor: /nonexistent.sid: No such file or directory\n"},
        {dir + "/short.sid", 2, "ravkor: " + dir + "/short.sid: Datei zu kurz\n"},
        {tune + " -s 6", 1, "ravkor: Lied 6 gibt es nicht (1-5)\n"},
        {tune + " -s 010", 1, "ravkor: Lied 8 gibt es nicht (1-5)\n"},
        {tune + " -s -1", 1, "ravkor: Lied -1 gibt es nicht (1-5)\n"},
        {tune + " -o " + dir + "/missing/out.sje", 1,
         "ravkor: " + dir + "/missing/out.sje: No such file or directory\n"},
        {dir, 1, "ravkor: " + dir + ": Is a directory\n"},
        {"- <&-", 1, "ravkor: -: Bad file descriptor\n"},
        {"--cputest " + dir, 1, "ravkor: " + dir + ": Is a directory\n"},
        {cputest + ">/dev/full", 1, full},
        {cputest + "--erfolg '$400' >/dev/full", 1, full},
        {tune + " -s 4294967298", 1, "ravkor: Lied 4294967298 gibt es nicht (1-5)\n"},
        {tune + " -s 4294967296", 1, "ravkor: Lied 4294967296 gibt es nicht (1-5)\n"},
        {tune + " -s -4294967295", 1, "ravkor: Lied -4294967295 gibt es nicht (1-5)\n"},
        {tune + " -s 99999999999999999999", 1, "ravkor: Lied 9223372036854775807 gibt es nicht (1-5)\n"},
    };
    for (const Case& c : cases) {
        CommandResult r = ravkor(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(RavkorCli, InfoChoosesSongClockAndModel) {
    // Song 0 and an empty song both mean the start song, 2. Of a repeated or opposing option the
    // last one counts, so the 010 before '$4' does no harm although song 8 does not exist.
    // --modell is another spelling of --model. --ab 2 gives 2 * 985248 = 1970496 start cycles.
    struct Case {
        std::string args;
        std::vector<std::string> parts;
    } cases[] = {
        {"", {"\"song\":2,", "\"clock\":\"PAL\"", "\"model\":\"6581\""}},
        {"-s 0", {"\"song\":2,"}},
        {"-s ''", {"\"song\":2,"}},
        {"-s 010 -s '$4'", {"\"song\":4,"}},
        {"--pal --ntsc", {"\"clock\":\"NTSC\",\"cps\":1022727"}},
        {"--ntsc --pal", {"\"clock\":\"PAL\",\"cps\":985248"}},
        {"--model 8580", {"\"model\":\"8580\""}},
        {"--modell 8580", {"\"model\":\"8580\""}},
        {"--model 8580 --modell 6581", {"\"model\":\"6581\""}},
        {"--ab 2", {"\"start_cycles\":1970496,"}},
    };
    for (const Case& c : cases) {
        CommandResult r = ravkor(tune + " --info " + c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        // Calling back() on an empty string is undefined, so this has to stop the test.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        // The comma in some parts pins the whole number: "song":2, would not match song 20.
        for (const std::string& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << c.args << part;
    }
}

TEST_F(RavkorCli, InfoNeverOpensTheOutputFile) {
    std::string target = dir + "/never.sje";
    CommandResult r = ravkor(tune + " --info -o " + target);
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("{\"title\":\"Fuenf Lieder\"", 0), 0u);
    EXPECT_FALSE(file_exists(target));
}

TEST_F(RavkorCli, BasicTuneGivesHeaderAndEndOnly) {
    CommandResult info = ravkor(basic + " --info");
    EXPECT_EQ(info.status, 3);
    EXPECT_NE(info.out.find("\"basic\":true}\n"), std::string::npos);

    std::string target = dir + "/basic.sje";
    CommandResult stream = ravkor(basic + " -o " + target + " --ab 1");
    EXPECT_EQ(stream.status, 3);
    std::string bytes = read_file(target);
    // Four bytes of magic, two of length and two for the end marker are the least a stream can
    // have; the indexing below relies on it.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "SJE1");
    size_t header_length = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8;
    // The stream's header is the info record without its line end, except that --ab 1 sets the
    // start cycles to 985248. The replaced text, with its 0, is 16 characters long.
    EXPECT_EQ(bytes.substr(6, header_length) + "\n",
              info.out.substr(0, info.out.size() - 1)
                      .replace(info.out.find("\"start_cycles\":0"), 16, "\"start_cycles\":985248") +
                  "\n");
    // The explicit length is needed because the first byte is zero and would end a C string. It is
    // the delta: time in the binary stream counts from the late start, not from cycle 0.
    EXPECT_EQ(bytes.substr(6 + header_length), std::string("\x00\x7F", 2)) << "no snapshot, end at the start";
}

// The end after 1 s lies before the start at 5 s, so the stream ends where it starts, at 5 *
// 985248 = 4926240. It still lists the 25 registers of the chip at that cycle, all zero because
// the tune's routines return without writing.
TEST_F(RavkorCli, LateStartEndingBeforeItsStartCarriesSnapshot) {
    CommandResult r = ravkor(tune + " --text -t 1 --ab 5");
    EXPECT_EQ(r.status, 0);
    size_t first_line = r.out.find('\n');
    ASSERT_NE(first_line, std::string::npos);
    EXPECT_EQ(r.out.substr(0, 2), "# ");
    std::string body = r.out.substr(first_line + 1);
    std::string expected;
    for (int reg = 0; reg < 25; ++reg) {
        char line[32];
        // Registers are printed in hexadecimal, so the last line of the snapshot has 18 for
        // register 24.
        std::snprintf(line, sizeof line, "4926240 0 %02X 00\n", reg);
        expected += line;
    }
    expected += "# ende 4926240\n";
    EXPECT_EQ(body, expected);
}

TEST_F(RavkorCli, OnlyTheFirst131072BytesAreRead) {
    TuneFields fields;
    // With the header in front, the image is longer than the 131072 bytes hashed below, so reading
    // more would change the MD5.
    fields.payload.assign(140000, 0xEA);
    std::vector<uint8_t> image = build_tune(fields);
    std::string path = dir + "/long.sid";
    ASSERT_TRUE(write_file(path, image));
    // Room for 32 hexadecimal digits and the terminating zero.
    char md5[33];
    md5_hex(image.data(), 131072, md5);
    CommandResult r = ravkor(path + " --info");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\"md5\":\"") + md5 + "\""), std::string::npos);
}

// Opening the output succeeds here and the writes fail, so the error has to come from a checked
// write or close.
TEST_F(RavkorCli, FullDeviceIsAWriteError) {
    CommandResult r = ravkor(tune + " -t 1 -o /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravkor: Schreibfehler: No space left on device\n");
}

// The fixture's five-song tune in a database of its own, after lines that must be skipped.
class RavkorLengths : public RavkorCli {
  protected:
    void SetUp() override {
        // The base fixture comes first, because the tune and the directory are needed below.
        RavkorCli::SetUp();
        const std::string image = read_file(tune);
        char md5[33];
        // The database key is the MD5 of the whole tune file, header included.
        md5_hex(reinterpret_cast<const uint8_t*>(image.data()), image.size(), md5);
        const std::string key = md5;
        database = dir + "/Songlengths.md5";
        // The first three lines with the key are invalid. If one of them were accepted, song 2
        // would end after 9 s instead of 2.5 s. The valid line has three lengths for a tune of
        // five songs, which leaves song 4 without one.
        const std::string text =
            "[Database]\r\n"
            "; /Fuenf_Lieder.sid\r\n" +
            key + " 0:09 0:09\r\n" +          // no "="
            key + "=0:09 0:9 0:09\r\n" +      // a bad time
            key + "=0:09 0:09 1:00:00\r\n" +  // another
            key +
            "=0:01   0:02.500 0:03 \r\n"  // extra blanks, CRLF
            "ffffffffffffffffffffffffffffffff=0:04 0:05 0:06 0:07 0:08\r\n";
        ASSERT_TRUE(write_file(database, std::vector<uint8_t>(text.begin(), text.end())));
    }
    // The end cycle of the text stream, and standard error.
    std::pair<std::string, std::string> ending(const std::string& args, int status = 0) {
        CommandResult r = ravkor(tune + " --text " + args);
        EXPECT_EQ(r.status, status) << args;
        const size_t last = r.out.rfind("# ende ");
        // The end keeps its newline, which is why the expected values in the tables end with one.
        return {last == std::string::npos ? "" : r.out.substr(last + 7), r.err};
    }
    std::string database;
};

TEST_F(RavkorLengths, TheDatabaseSetsTheEndUnlessMinusTIsGiven) {
    const std::string note = "ravkor: keine Laenge fuer Lied 4 in " + tune + "\n";
    // Lengths become cycles at the chosen clock: 2.5 s is 2463120 in PAL, 3 s is 3068181 in NTSC.
    // Song 4 ends after 600 s both with -t 600 and without -t, but only the run that looked in the
    // database and found nothing prints the note. With --ab 5 the 2.5 s are over before the start,
    // so the start is the end.
    struct Case {
        std::string args;
        std::string end;
        std::string err;
    } cases[] = {
        {"--laengen " + database, "2463120\n", ""},  // start song 2: 2.5 s
        {"--laengen " + database + " -s 1", "985248\n", ""},
        {"-s 3 --laengen " + database + " --ntsc", "3068181\n", ""},  // 3 s at the NTSC clock
        {"--laengen " + database + " -t 1.5", "1477872\n", ""},
        {"-t 600 --laengen " + database + " -s 4", "591148800\n", ""},
        {"--laengen " + database + " -s 4", "591148800\n", note},  // not in the database: 600 s
        {"--laengen " + database + " --ab 5", "4926240\n", ""},    // ends at its late start
    };
    for (const Case& c : cases) {
        const auto [end, err] = ending(c.args);
        EXPECT_EQ(end, c.end) << c.args;
        EXPECT_EQ(err, c.err) << c.args;
    }
}

TEST_F(RavkorLengths, EnvironmentNamesTheDatabaseWhenTheOptionDoesNot) {
    // The third row would fail on the missing file if the variable were read despite the option.
    // An empty variable counts as none: song 2 then gets the default 600 s, without a note.
    struct Case {
        std::string environment;
        std::string args;
        std::string end;
    } cases[] = {
        {"RAVKOR_LAENGEN=" + database, "", "2463120\n"},
        {"RAVKOR_LAENGEN=" + database, "-t 1", "985248\n"},
        {"RAVKOR_LAENGEN=/nonexistent.md5", "--laengen " + database, "2463120\n"},
        {"RAVKOR_LAENGEN=", "", "591148800\n"},
    };
    for (const Case& c : cases) {
        CommandResult r =
            run_command(c.environment + " " + program_command(RAVKOR_PATH) + " " + tune + " --text " + c.args);
        EXPECT_EQ(r.status, 0) << c.environment;
        EXPECT_EQ(r.err, "") << c.environment;
        EXPECT_EQ(r.out.substr(r.out.rfind("# ende ") + 7), c.end) << c.environment;
    }
}

TEST_F(RavkorLengths, AnUnreadableDatabaseIsAFileErrorBeforeAnyOutput) {
    const std::string target = dir + "/out.sje";
    // The environment text is put directly before the command, so it needs its own blank at the
    // end. /dev/zero has no end, which makes the reader stop at its size limit.
    struct Case {
        std::string environment;
        std::string args;
        std::string err;
    } cases[] = {
        {"", "--laengen " + dir + "/missing.md5", "ravkor: " + dir + "/missing.md5: No such file or directory\n"},
        {"", "--laengen " + dir, "ravkor: " + dir + ": Is a directory\n"},
        {"RAVKOR_LAENGEN=" + dir + "/missing.md5 ", "", "ravkor: " + dir + "/missing.md5: No such file or directory\n"},
        {"", "--laengen /dev/zero", "ravkor: /dev/zero: Datei zu gross\n"},
    };
    for (const Case& c : cases) {
        CommandResult r =
            run_command(c.environment + program_command(RAVKOR_PATH) + " " + tune + " -o " + target + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        // The output file must not exist, which shows that the database is read before the output
        // is opened.
        EXPECT_FALSE(file_exists(target)) << c.args;
    }
    // -t makes the database irrelevant.
    CommandResult r = ravkor(tune + " -t 1 -o " + target + " --laengen " + dir + "/missing.md5");
    // The same missing database causes no error here, as -t already sets the end.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(RavkorLengths, RecordAndBasicStreamStayAsTheyAre) {
    // The BASIC tune's MD5 is not in the database, yet no note may appear, because nothing is
    // played. Writing to /dev/stdout brings the binary stream into the compared output.
    const std::pair<std::string, std::string> runs[] = {
        {tune, " --info"}, {basic, " --info"}, {basic, " -o /dev/stdout"}};
    for (const auto& [path, args] : runs) {
        {
            CommandResult plain = ravkor(path + args);
            CommandResult with_database = ravkor(path + args + " --laengen " + database);
            EXPECT_EQ(with_database.out, plain.out) << path << args;
            EXPECT_EQ(with_database.status, plain.status) << path << args;
            EXPECT_EQ(with_database.err, "") << path << args;
        }
    }
}

}  // namespace
