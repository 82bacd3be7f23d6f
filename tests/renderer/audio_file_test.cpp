// Audio files from the program: decoded again through libsndfile they hold the raw 16-bit
// samples (exactly, for the lossless formats), carry the header's tags, and every failure
// leaves a message and no file.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "renderer/audio_file.h"
#include "test_support.h"
#include "tests/support/run_command.h"

namespace {

namespace fs = std::filesystem;

// A sawtooth with its envelope open on every announced chip, for a fifth of a second.
Bytes sounding_stream(const std::string& header, int chips) {
    StreamBuilder builder(header);
    for (int chip = 0; chip < chips; ++chip) {
        // Volume comes first, then a frequency high byte of $20, $28 or $30, so up to three chips
        // each get their own pitch. Attack, decay and sustain are in place before register 4
        // receives $21, sawtooth plus gate, which starts the envelope.
        builder.event(100, chip, 24, 15).event(10, chip, 1, 0x20 + 8 * chip).event(10, chip, 5, 0x09);
        builder.event(10, chip, 6, 0xF0).event(10, chip, 4, 0x21);
    }
    // At 985248 cycles per second, 200000 cycles are about 0.2 seconds.
    return builder.end(200000);
}

// opened tells a file that libsndfile refuses from one that decodes to no samples. Stereo samples
// lie interleaved, left and right in turn.
struct Decoded {
    bool opened = false;
    SF_INFO info = {};
    std::vector<short> samples;
};

Decoded decode(const std::string& path) {
    Decoded out;
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &out.info);
    if (sound == nullptr) return out;
    out.opened = true;
    // The header's frame count gives only the room to read into. The second resize cuts the vector
    // to what was really decoded, so a file whose header promises too much fails the comparison.
    // sf_readf_short counts frames, hence the factor: 100 stereo frames are 200 samples.
    out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
    out.samples.resize(static_cast<std::size_t>(sf_readf_short(sound, out.samples.data(), out.info.frames)) *
                       static_cast<std::size_t>(out.info.channels));
    sf_close(sound);
    return out;
}

// Pairs bytes with the low one first: 34 12 becomes 0x1234, and FF FF becomes -1 through the
// 16-bit cast. A single byte left at the end is dropped.
std::vector<short> raw_words(const Bytes& bytes) {
    std::vector<short> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<short>(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8)));
    }
    return out;
}

// The names come in whatever order the directory yields them, unsorted. The tests compare either
// their number or two listings of an unchanged folder.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// The destructor also runs when an ASSERT leaves the test early, so a failed test still clears its
// folder.
struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { fs::remove_all(path); }
};

TEST(AudioFile, EveryFormatHoldsTheRawSamples) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* quality;  // for the file only; empty: the default
        // From 1 to 3, since chips - 1 picks the address list in sids.
        int chips;
        bool exact;
    };
    const Case cases[] = {
        {"a.wav", {}, "", 1, true},
        {"b.flac", {}, "", 1, true},
        {"c.WAV", {"--stereo", "-r", "44100", "--ohne-nachklang"}, "", 2, true},
        {"d.flac", {"--stereo", "--ueber", "1", "--s16"}, "8", 2, true},
        {"e.flac", {"--ausblenden", "0.1"}, "0", 3, true},
        {"f.ogg", {"--stereo"}, "", 2, false},
        {"g.opus", {"-r", "48000"}, "0", 1, false},
        {"h.mp3", {"-r", "44100", "--stereo"}, "10", 1, false},
        {"i.mp3", {"-r", "8000", "--ausblenden", "0.2"}, "", 1, false},
    };
    // The addresses are decimal and 32 apart, beginning at $D400. The header must announce as many
    // chips as the stream plays.
    const std::string sids[] = {"54272", "54272,54304", "54272,54304,54336"};
    TempDir dir;
    for (const Case& c : cases) {
        const Bytes stream = sounding_stream(tune_record("985248", "6581", sids[c.chips - 1]), c.chips);
        // The reference is the same stream with the same options, sent to standard output as raw
        // 16-bit samples. The quality must stay out of it, because the program refuses --qualitaet
        // without -o.
        std::vector<std::string> raw_args = c.args;
        raw_args.push_back("--s16");
        const RunResult raw = run_in_process(raw_args, stream);
        ASSERT_EQ(raw.status, 0) << c.name;
        const std::string path = dir.path + "/" + c.name;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", path});
        if (*c.quality != '\0') args.insert(args.end(), {"--qualitaet", c.quality});
        const RunResult run = run_in_process(args, stream);
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_TRUE(run.out.empty()) << c.name;

        const Decoded file = decode(path);
        ASSERT_TRUE(file.opened) << c.name;
        const int channels = std::count(c.args.begin(), c.args.end(), "--stereo") > 0 ? 2 : 1;
        EXPECT_EQ(file.info.channels, channels) << c.name;
        const std::vector<short> expected = raw_words(raw.out);
        if (c.exact) {
            EXPECT_EQ(file.samples, expected) << c.name;
        } else {
            // Lossy formats change the sample values but must keep their number, so padding added
            // by the encoder may not show up in the decoded length.
            EXPECT_EQ(file.samples.size(), expected.size()) << c.name;
        }
    }
    EXPECT_EQ(folder_entries(dir.path).size(), std::size(cases));  // no temporary file left
}

// Ogg files (Vorbis, Opus) take their stream number from the song: the same song gives the
// same bytes on every run, another song another number, and the pages still decode.
TEST(AudioFile, OggFilesAreTheSameForTheSameSong) {
    TempDir dir;
    const std::string song_one = tune_record();
    std::string song_two = song_one;
    // Exactly the eight characters of "song":1 are exchanged, so the header keeps its length and
    // differs in nothing else. Were the text absent from the record, replace() would throw.
    song_two.replace(song_two.find("\"song\":1"), 8, "\"song\":2");
    // An Ogg page opens with four bytes of signature, one of version, one of flags and eight of
    // position, which puts the serial number at byte 14.
    const auto serial = [](const std::string& bytes) { return bytes.substr(14, 4); };  // of the first page
    for (const char* extension : {".ogg", ".opus"}) {
        std::vector<std::string> files;
        for (const std::string& header : {song_one, song_one, song_two}) {
            const std::string path = dir.path + "/" + std::to_string(files.size()) + extension;
            // The rate is given because Opus refuses the default one, as the failure cases below
            // show. Each run writes to its own path, so equal bytes also show that the file name
            // does not enter the file.
            ASSERT_EQ(run_in_process({"-r", "48000", "-o", path}, sounding_stream(header, 1)).status, 0) << path;
            EXPECT_TRUE(decode(path).opened) << path;
            files.push_back(read_file(path));
        }
        EXPECT_EQ(files[0], files[1]) << extension;
        // Only the serial numbers are compared: the track tag differs between the songs, so whole
        // files would differ even with equal serials.
        EXPECT_NE(serial(files[0]), serial(files[2])) << extension;
    }
}

TEST(AudioFile, TagsComeFromTheHeader) {
    const std::string header =
        R"({"title":"Gr\u00fcne Wiese","author":"J\u00f6rg M\u00fcller","released":"1987 Firebird","song":3,)"
        R"("songs":11,"cps":985248,"model":"6581","sids":[54272],"md5":"0123456789abcdef0123456789abcdef"})";
    const Bytes stream = sounding_stream(header, 1);
    TempDir dir;
    for (const char* name : {"t.flac", "t.ogg", "t.wav"}) {
        const std::string path = dir.path + "/" + name;
        // The option overrides the header's 6581, and the comment tag must name the 8580 actually
        // used.
        ASSERT_EQ(run_in_process({"-o", path, "--modell", "8580"}, stream).status, 0) << name;
        SF_INFO info = {};
        SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << name;
        const struct {
            int kind;
            const char* text;
        } tags[] = {
            {SF_STR_TITLE, "Grüne Wiese"},
            {SF_STR_ARTIST, "Jörg Müller"},
            {SF_STR_DATE, "1987"},
            {SF_STR_ALBUM, "Grüne Wiese"},
            {SF_STR_TRACKNUMBER, "3"},
            {SF_STR_COMMENT, "Lied 3 von 11, MD5 0123456789abcdef0123456789abcdef, SID 8580"},
            {SF_STR_COPYRIGHT, "1987 Firebird"},
        };
        for (const auto& tag : tags) {
            const char* text = sf_get_string(sound, tag.kind);
            EXPECT_STREQ(text == nullptr ? "" : text, tag.text) << name << " " << tag.kind;
        }
        // The strings from sf_get_string belong to the open handle, so closing has to wait until
        // all tags are compared.
        sf_close(sound);
    }

    // Tag names in FLAC in upper case, as the custom has them.
    const std::string flac = read_file(dir.path + "/t.flac");
    for (const char* entry :
         {"TITLE=Grüne Wiese", "ARTIST=Jörg Müller", "DATE=1987", "ALBUM=Grüne Wiese", "TRACKNUMBER=3"}) {
        EXPECT_NE(flac.find(entry), std::string::npos) << entry;
    }

    // MP3 carries Latin-1: in the fixed-width ID3v1 tag at the end, title and artist in 30 bytes each.
    const std::string path = dir.path + "/t.mp3";
    ASSERT_EQ(run_in_process({"-o", path}, stream).status, 0);
    const std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), 128u);
    // The tag is the last 128 bytes: title at 3, artist at 33, year at 93, track in byte 126. Each
    // umlaut takes one byte in Latin-1, so both names are 11 bytes long, where UTF-8 would need
    // more.
    const std::string id3v1 = bytes.substr(bytes.size() - 128);
    EXPECT_EQ(id3v1.substr(0, 3), "TAG");
    EXPECT_EQ(id3v1.substr(3, 11), "Gr\xfcne Wiese");
    EXPECT_EQ(id3v1.substr(33, 11), "J\xf6rg M\xfcller");
    EXPECT_EQ(id3v1.substr(93, 4), "1987");
    EXPECT_EQ(static_cast<unsigned char>(id3v1[126]), 3);  // the track
}

TEST(AudioFile, FailuresNameTheFileAndLeaveNothing) {
    TempDir dir;
    const Bytes stream = sounding_stream(tune_record(), 1);
    fs::create_directory(dir.path + "/taken.flac");
    // Every write to /dev/full fails with "no space left", which reaches the error path without
    // filling a disk.
    fs::create_symlink("/dev/full", dir.path + "/full.flac");
    fs::create_symlink("/dev/full", dir.path + "/full.wav");
    // Taken after the directory and the links are made, so a failed run must leave these in place
    // as well as add nothing.
    const std::vector<std::string> before = folder_entries(dir.path);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string message;  // after "sonaro: " and the path, unless empty
    };
    // The refused qualities sit just past the range, 9 for FLAC and 11 for Vorbis, while 5.5 for
    // MP3 lies within it but is not whole.
    const Case cases[] = {
        {"x.aiff", {}, "unbekannte Endung (.wav, .flac, .ogg, .opus oder .mp3)"},
        {"flac", {}, "unbekannte Endung (.wav, .flac, .ogg, .opus oder .mp3)"},
        {"missing/x.flac", {}, "No such file or directory"},
        {"taken.flac", {}, "Is a directory"},
        {"full.flac", {}, "No space left on device"},
        {"full.wav", {"--ausblenden", "1"}, "No space left on device"},
        {"x.opus", {}, "Opus geht nur mit 8000, 12000, 16000, 24000, 48000 Hz"},
        {"x.mp3", {"-r", "96000"}, "MP3 geht nur mit 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz"},
        {"x.wav", {"-r", "22050.5"}, "eine Datei braucht eine ganze Abtastrate"},
        {"x.flac", {"--qualitaet", "9"}, "Qualität 9 geht nicht (0 bis 8)"},
        {"x.ogg", {"--qualitaet", "11"}, "Qualität 11 geht nicht (0 bis 10)"},
        {"x.mp3", {"--qualitaet", "5.5"}, "Qualität 5.5 geht nicht (0 bis 10)"},
        {"x.flac", {"--fein"}, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path + "/" + c.name;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", path});
        const RunResult run = run_in_process(args, stream);
        EXPECT_EQ(run.status, 1) << c.name;
        const std::string expected =
            c.message.empty() ? "sonaro: --fein geht nur ohne -o\n" : "sonaro: " + path + ": " + c.message + "\n";
        EXPECT_EQ(run.err, expected);
        EXPECT_TRUE(run.out.empty()) << c.name;
        EXPECT_EQ(folder_entries(dir.path), before) << c.name;
    }
}

// A file of its own gathers the encoder's writes: when its file system refuses more (here a
// file size limit stands in for a full disk) the failure still comes out, and nothing is left.
TEST(AudioFile, FileThatCannotGrowFailsAndLeavesNothing) {
    TempDir dir;
    const Bytes stream = sounding_stream(tune_record(), 1);
    const std::vector<std::string> before = folder_entries(dir.path);
    rlimit old_limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, the "File
    // too large" expected below.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; the hard one stays, because an unprivileged process could not
    // raise it again afterwards.
    const rlimit small = {4096, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are gathered here and checked once the limit is lifted, since it holds for the whole
    // process and could also cut off a test log.
    std::vector<RunResult> runs;
    for (const char* name : {"x.flac", "x.wav"}) runs.push_back(run_in_process({"-o", dir.path + "/" + name}, stream));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string path = dir.path + "/" + (i == 0 ? "x.flac" : "x.wav");
        EXPECT_EQ(runs[i].status, 1) << path;
        EXPECT_EQ(runs[i].err, "sonaro: " + path + ": File too large\n");
    }
    EXPECT_EQ(folder_entries(dir.path), before);
}

TEST(AudioFile, OptionsOfFilesAloneAreRefusedWithout) {
    const RunResult run = run_in_process({"--qualitaet", "5"}, sounding_stream(tune_record(), 1));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sonaro: --qualitaet geht nur mit -o\n");
}

TEST(AudioFile, AnExistingFileIsReplacedWhole) {
    TempDir dir;
    const std::string path = dir.path + "/song.wav";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the program runs.
    std::ofstream(path) << "an older file, longer than nothing";
    const Bytes stream = sounding_stream(tune_record(), 1);
    ASSERT_EQ(run_in_process({"-o", path}, stream).status, 0);
    const Decoded file = decode(path);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.samples, raw_words(run_in_process({"--s16"}, stream).out));
    EXPECT_EQ(folder_entries(dir.path).size(), 1u);
    // As any new file: readable by all unless the umask says otherwise.
    const mode_t mask = umask(0);
    // The umask can only be read by setting it, so the old value goes straight back. With 022 the
    // file must have mode 0644.
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions() & fs::perms::all), 0666 & ~mask);
}

// An interrupt while the file is being written, as a collection run's Ctrl-C gives it: the
// program ends by the signal and its temporary file goes with it.
TEST(AudioFile, InterruptRemovesTheTemporaryFile) {
    TempDir dir;
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    std::vector<std::string> words = program_argv(SONARO_PATH, {"-o", dir.path + "/song.flac"});
    std::vector<char*> argv;
    // argv points into the strings of words, which must therefore stay alive and unchanged until
    // execvp.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        // Otherwise the child would hold its own input open and never see its end.
        close(input[1]);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output inherited from the test process.
        _exit(127);
    }
    close(input[0]);
    // The header and one event; the input stays open, so the program waits for more.
    const Bytes start = StreamBuilder(tune_record()).event(100, 0, 24, 15).bytes;
    ASSERT_EQ(write(input[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    // Waits up to 1000 times 10 ms, ten seconds, for the file to appear, so that the signal finds
    // something to remove.
    for (int tries = 0; tries < 1000 && folder_entries(dir.path).empty(); ++tries) usleep(10000);
    ASSERT_EQ(folder_entries(dir.path).size(), 1u);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the child is gone: an earlier end of input could let it finish without the
    // signal.
    close(input[1]);
    // The program must die by SIGINT itself; an ordinary exit, whatever its status, does not
    // count.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGINT);
    EXPECT_TRUE(folder_entries(dir.path).empty());
}

}  // namespace
