#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "examples/tune_builder.h"
#include "runner/md5.h"
#include "tests/support/run_command.h"

namespace {

const std::string USAGE =
    "Aufruf: ravkor DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.sje]\n"
    "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
    "        ravkor --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte ADR]\n";

class RavkorCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        TuneSpec fields;
        fields.name = "Fuenf Lieder";
        fields.songs = 5;
        fields.start_song = 2;
        fields.payload = {0x60, 0x60, 0x60, 0x60};  // init and play return at once
        tune = dir + "/tune.sid";
        ASSERT_TRUE(write_file(tune, build_tune(fields)));
        fields.magic = "RSID";
        fields.flags = 0x0016;  // BASIC
        basic = dir + "/basic.sid";
        ASSERT_TRUE(write_file(basic, build_tune(fields)));
    }
    CommandResult ravkor(const std::string& args) { return run_command(program_command(RAVKOR_PATH) + " " + args); }
    std::string dir, tune, basic;
};

TEST_F(RavkorCli, UsageErrorsPrintOnlyTheUsageText) {
    for (const char* args : {"", "-t", "TUNE -t", "TUNE -t -5", "TUNE --ab 2x", "TUNE TUNE", "TUNE --model 6582",
                             "--cputest x.bin a b", "-", "TUNE --bogus", "--info"}) {
        std::string line = args;
        size_t at;
        while ((at = line.find("TUNE")) != std::string::npos) line.replace(at, 4, tune);
        CommandResult r = ravkor(line);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, USAGE) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST_F(RavkorCli, ModelIsNotCheckedInCpuTestMode) {
    CommandResult r = ravkor("--cputest /nonexistent.bin --model 6582");
    EXPECT_EQ(r.err, "ravkor: /nonexistent.bin: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(RavkorCli, FileAndSongErrors) {
    std::vector<uint8_t> short_file(50, 'P');
    ASSERT_TRUE(write_file(dir + "/short.sid", short_file));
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
        {tune + " -o " + dir + "/missing/out.sje", 1, "ravkor: " + dir + "/missing/out.sje: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        CommandResult r = ravkor(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(RavkorCli, InfoChoosesSongClockAndModel) {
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
        {"--ab 2", {"\"start_cycles\":1970496,"}},
    };
    for (const Case& c : cases) {
        CommandResult r = ravkor(tune + " --info " + c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        for (const std::string& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << c.args << part;
    }
}

TEST_F(RavkorCli, InfoNeverOpensTheOutputFile) {
    std::string target = dir + "/never.sje";
    CommandResult r = ravkor(tune + " --info -o " + target);
    EXPECT_EQ(r.status, 0);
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
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "SJE1");
    size_t header_length = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8;
    EXPECT_EQ(bytes.substr(6, header_length) + "\n", info.out.substr(0, info.out.size() - 1).replace(
                                                          info.out.find("\"start_cycles\":0"), 16,
                                                          "\"start_cycles\":985248") + "\n");
    EXPECT_EQ(bytes.substr(6 + header_length), std::string("\x00\x7F", 2)) << "no snapshot, end at the start";
}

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
        std::snprintf(line, sizeof line, "4926240 0 %02X 00\n", reg);
        expected += line;
    }
    expected += "# ende 4926240\n";
    EXPECT_EQ(body, expected);
}

TEST_F(RavkorCli, OnlyTheFirst131072BytesAreRead) {
    TuneSpec fields;
    fields.payload.assign(140000, 0xEA);
    std::vector<uint8_t> image = build_tune(fields);
    std::string path = dir + "/long.sid";
    ASSERT_TRUE(write_file(path, image));
    char md5[33];
    md5_hex(image.data(), 131072, md5);
    CommandResult r = ravkor(path + " --info");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\"md5\":\"") + md5 + "\""), std::string::npos);
}

TEST_F(RavkorCli, FullDeviceIsAWriteError) {
    CommandResult r = ravkor(tune + " -t 1 -o /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravkor: Schreibfehler: No space left on device\n");
}

}  // namespace
