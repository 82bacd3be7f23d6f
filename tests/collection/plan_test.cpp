// The planning of a collection: one entry per song with the right file name, length and chip
// count, longest first; BASIC tunes and broken files set apart; songs already rendered with the
// same options and length left out, any other rendered again.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/plan.h"
#include "examples/tune_builder.h"
#include "runner/md5.h"
#include "tests/support/run_command.h"

namespace fs = std::filesystem;

namespace {

TuneFields tune_with(uint16_t songs, const std::string& name) {
    TuneFields fields;
    fields.songs = songs;
    fields.name = name;
    fields.payload = {0x60};  // init: RTS
    return fields;
}

// Creates the folders first, so callers can name files in subfolders that do not exist yet.
void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(write_file(path, bytes)) << path;
}

// Returns the MD5 of the whole file in hex, the key under which LengthTable holds the lengths of a
// tune.
std::string write_tune(const std::string& path, const TuneFields& fields) {
    const std::vector<uint8_t> bytes = build_tune(fields);
    put_file(path, bytes);
    // 32 hex digits and the closing zero.
    char md5[33];
    md5_hex(bytes.data(), bytes.size(), md5);
    return md5;
}

// Members are initialised in the order of declaration, so root must stay ahead of source and
// target, which are built from it.
struct Collection {
    std::string root = make_temp_dir();
    std::string source = root + "/src";
    std::string target = root + "/out";
    LengthTable lengths;
};

KolektoOptions options_for(const Collection& collection, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {collection.source, collection.target};
    args.insert(args.end(), extra.begin(), extra.end());
    KolektoOptions options;
    std::string error;
    // EXPECT, as ASSERT returns without a value and so does not compile in a function that returns
    // one.
    EXPECT_TRUE(parse_kolekto_options(args, options, error)) << error;
    return options;
}

// A small collection: a tune of three songs in a subfolder (two in the database), a two-chip
// tune with an upper-case extension, a BASIC tune, a broken file and a file that is no tune.
Collection small_collection() {
    Collection collection;
    const std::string three = write_tune(collection.source + "/Hubbard/Three.sid", tune_with(3, "Three"));
    TuneFields two_chips = tune_with(1, "Stereo");
    two_chips.version = 3;
    two_chips.second_sid = 0x42;
    write_tune(collection.source + "/Stereo.SID", two_chips);
    TuneFields basic = tune_with(1, "Basic");
    basic.magic = "RSID";
    basic.flags = 0x0016;
    write_tune(collection.source + "/Basic.sid", basic);
    // The name ends in .sid, so the file counts as a tune and must turn up among the broken ones;
    // readme.txt must turn up nowhere.
    put_file(collection.source + "/broken/noise.sid", std::vector<uint8_t>(40, 0x55));
    put_file(collection.source + "/readme.txt", std::vector<uint8_t>(10, 'x'));
    // Lengths are stored by song number minus one: song 1 gets 61.5, song 2 gets 2.0, song 3 has
    // none.
    collection.lengths[three] = {61.5, 2.0};
    return collection;
}

TEST(CollectionPlan, OneJobPerSongLongestFirst) {
    const Collection collection = small_collection();
    const KolektoOptions options = options_for(collection);
    CollectionPlan plan;
    plan_collection(options, &collection.lengths, {}, plan);
    // Three, Stereo, Basic and the broken file; tunes that yield no job are counted as well.
    EXPECT_EQ(plan.tunes, 4u);
    struct Expected {
        const char* relative;
        int song;
        double seconds;
        bool known;
        int chips;
    };
    // Song 3 lacks a database length: it runs for ravkor's default, the longest of all.
    const Expected expected[] = {
        {"Hubbard/Three-03.flac", 3, 600.0, false, 1},
        {"Stereo-01.flac", 1, 600.0, false, 2},
        {"Hubbard/Three-01.flac", 1, 61.5, true, 1},
        {"Hubbard/Three-02.flac", 2, 2.0, true, 1},
    };
    // ASSERT, because the loop below uses the index of a job for the expected table too.
    ASSERT_EQ(plan.jobs.size(), std::size(expected));
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const SongJob& job = plan.jobs[i];
        EXPECT_EQ(job.relative, expected[i].relative) << i;
        EXPECT_EQ(job.target, collection.target + "/" + expected[i].relative);
        EXPECT_EQ(job.song, expected[i].song) << i;
        EXPECT_EQ(job.seconds, expected[i].seconds) << i;
        EXPECT_EQ(job.length_known, expected[i].known) << i;
        EXPECT_EQ(job.chips, expected[i].chips) << i;
    }
    ASSERT_EQ(plan.basic.size(), 1u);
    EXPECT_EQ(plan.basic[0].tune, collection.source + "/Basic.sid");
    ASSERT_EQ(plan.broken.size(), 1u);
    EXPECT_EQ(plan.broken[0].tune, collection.source + "/broken/noise.sid");
    EXPECT_EQ(plan.broken[0].message, "Datei zu kurz");
}

// The run time replaces every length, even the known 61.5 and 2.0, and counts as known for the two
// songs the database lacks.
TEST(CollectionPlan, RunTimeOptionWinsOverTheDatabase) {
    const Collection collection = small_collection();
    CollectionPlan plan;
    plan_collection(options_for(collection, {"-t", "9"}), &collection.lengths, {}, plan);
    ASSERT_EQ(plan.jobs.size(), 4u);
    for (const SongJob& job : plan.jobs) {
        EXPECT_EQ(job.seconds, 9.0) << job.relative;
        EXPECT_TRUE(job.length_known);
    }
}

TEST(CollectionPlan, KeepsOnlyFilesRenderedWithTheSameOptionsAndLength) {
    const Collection collection = small_collection();
    const KolektoOptions options = options_for(collection);
    CollectionPlan first;
    plan_collection(options, &collection.lengths, {}, first);
    // Every song rendered and recorded, one file missing, one recorded with other options.
    RenderRecord record;
    // The content of a rendered file does not matter to planning, so one byte will do; what counts
    // is that the file exists and its recorded fingerprint matches. Records are keyed by the path
    // relative to the target.
    for (const SongJob& job : first.jobs) {
        put_file(job.target, {1});
        record[job.relative] = job.fingerprint;
    }
    // The record of this song stays, which shows that a record without its file is not enough.
    fs::remove(collection.target + "/Stereo-01.flac");
    // The length is the right one, 2.0, so only the different rate makes this entry outdated.
    record["Hubbard/Three-02.flac"] =
        song_fingerprint(render_fingerprint(options_for(collection, {"-r", "48000"})), 2.0);
    ASSERT_TRUE(write_render_record(collection.target, record));

    CollectionPlan second;
    plan_collection(options, &collection.lengths, read_render_record(collection.target), second);
    // Three-01 and Three-03 remain. The other two are planned again, still longest first: 600
    // seconds, then 2.
    EXPECT_EQ(second.already_there, 2u);
    std::vector<std::string> again;
    for (const SongJob& job : second.jobs) again.push_back(job.relative);
    EXPECT_EQ(again, (std::vector<std::string>{"Stereo-01.flac", "Hubbard/Three-02.flac"}));

    // A new length in the database renders that song again.
    LengthTable longer = collection.lengths;
    // The table has one entry, and its first length belongs to song 1: 61.5 becomes 62.0. The
    // fingerprint of Three-01 no longer matches, which leaves Three-03 as the only song kept.
    longer.begin()->second[0] = 62.0;
    CollectionPlan third;
    plan_collection(options, &longer, read_render_record(collection.target), third);
    EXPECT_EQ(third.already_there, 1u);
}

// Numbers are padded to at least two digits and to more when the song count needs them: 9 songs
// still give 03, 256 songs give 007. Only the last extension is dropped, and a leading dot does
// not start one, so ".hidden" stays whole.
TEST(CollectionPlan, SongFileNamesSort) {
    struct Case {
        const char* tune;
        int song;
        int songs;
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"Commando.sid", 3, 11, "flac", "Commando-03.flac"}, {"Commando.sid", 3, 9, "wav", "Commando-03.wav"},
        {"Many.sid", 7, 256, "ogg", "Many-007.ogg"},         {"Dots.in.name.sid", 1, 1, "mp3", "Dots.in.name-01.mp3"},
        {".hidden", 1, 1, "opus", ".hidden-01.opus"},
    };
    for (const Case& c : cases) EXPECT_EQ(song_file_name(c.tune, c.song, c.songs, c.format), c.expected) << c.tune;
}

// Because a later line replaces an earlier one for the same path, a song rendered again can simply
// be appended: "ccc" wins over "aaa". A line without a separator is skipped and does not spoil the
// rest.
TEST(CollectionPlan, RecordKeepsTheLastLineOfAPath) {
    const std::string root = make_temp_dir();
    std::FILE* file = std::fopen((root + "/" + RECORD_FILE_NAME).c_str(), "w");
    ASSERT_NE(file, nullptr);
    append_render_record(file, "aaa", "x/One-01.flac");
    append_render_record(file, "bbb", "Two-01.flac");
    append_render_record(file, "ccc", "x/One-01.flac");
    std::fputs("a line without a separator\n", file);
    std::fclose(file);
    const RenderRecord record = read_render_record(root);
    EXPECT_EQ(record, (RenderRecord{{"x/One-01.flac", "ccc"}, {"Two-01.flac", "bbb"}}));
    // A folder that does not exist gives an empty record, just like a target nothing was rendered
    // to.
    EXPECT_TRUE(read_render_record(root + "/none").empty());
}

TEST(CollectionPlan, DatabaseLoadsEveryTuneOnce) {
    const std::string root = make_temp_dir();
    const std::string path = root + "/Songlengths.md5";
    const std::string a(32, 'a');
    const std::string b = "0123456789ABCDEF0123456789abcdef";
    // Line by line: a gets 60 seconds ahead of any section, so both later lines for it are
    // ignored. b gets 62 from "1:02(G)", where the suffix and the carriage return do no harm, and
    // its second line is ignored. The key of 31 characters is too short, and d stands in a section
    // that is not read.
    const std::string text = "; comment\n" + a + "=1:00\n[Database]\n" + a + "=0:05 0:06.5\n" + b + "=1:02(G)\r\n" + a +
                             "=9:99\n" + b + "=0:01\n" + std::string(31, 'c') + "=0:01\n[Other]\n" +
                             std::string(32, 'd') + "=0:01\n";
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    LengthTable table;
    ASSERT_TRUE(load_length_table(file, table));
    std::fclose(file);
    // Before the first section the whole file counts as database, as in ravkor's lookup; the
    // first valid line of a tune wins; keys are read in lowercase.
    EXPECT_EQ(table, (LengthTable{{a, {60.0}}, {"0123456789abcdef0123456789abcdef", {62.0}}}));
}

// Short songs share a job up to the bounds; a long song has its own.
TEST(CollectionPlan, ShortSongsShareAJob) {
    // Splits path_bytes between the two paths so that they add up exactly, odd numbers included: 7
    // gives 3 and 4.
    const auto songs_of = [](std::vector<double> seconds, std::size_t path_bytes = 20) {
        std::vector<SongJob> songs;
        for (const double length : seconds) {
            SongJob song;
            song.seconds = length;
            song.tune = std::string(path_bytes / 2, 't');
            song.target = std::string(path_bytes - path_bytes / 2, 'f');
            songs.push_back(song);
        }
        return songs;
    };
    struct Case {
        const char* what;
        std::vector<SongJob> songs;
        // Index of the first song of each job; a job runs up to the next start or the end of the
        // list.
        std::vector<std::size_t> starts;
    };
    // In the second-bound case 30, 20 and 10 share a job of 60 seconds, while the next 5 would
    // make 65 and open a new one. With paths of a third of the bound, three songs fit and the
    // fourth starts a job. A song whose paths alone exceed the bound still gets its own job and is
    // not dropped.
    const Case cases[] = {
        {"none", {}, {}},
        {"long songs alone", songs_of({600, 90, GROUP_SECONDS}), {0, 1, 2}},
        {"short ones up to the bound", songs_of({61.5, 30, 20, 10, 5, 3}), {0, 1, 4}},
        {"a long one after short ones", songs_of({30, GROUP_SECONDS, 2}), {0, 1, 2}},
        {"at most GROUP_SONGS", songs_of(std::vector<double>(GROUP_SONGS + 3, 1.0)), {0, GROUP_SONGS}},
        {"paths bounded", songs_of({1, 1, 1, 1}, GROUP_PATH_BYTES / 3), {0, 3}},
        {"a path longer than the bound", songs_of({1, 1}, GROUP_PATH_BYTES + 1), {0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(job_starts(c.songs), c.starts) << c.what;
}

}  // namespace
