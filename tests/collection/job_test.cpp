// The songs of a job travel as one argument through GNU parallel (and a remote shell): they
// come back field for field whatever bytes the paths hold, and a damaged argument is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/job.h"

namespace {

TEST(JobSongs, ComeBackFieldForField) {
    const std::vector<JobFields> songs = {
        {"0", "/src/It's \"1\" $HOME & more.sid", "1", "/out/It's \"1\" $HOME & more-01.flac", "61.500", "1"},
        {"17", std::string("/src/a\tb\nc:12:\xe4\xf6.sid"), "22", "/out/x:3:y-22.flac", "3.000", "2"},
        {"18", "", "2", "", "0.000", "3"},
    };
    std::vector<JobFields> back;
    ASSERT_TRUE(decode_job_songs(encode_job_songs(songs), back));
    EXPECT_EQ(back, songs);
    ASSERT_TRUE(decode_job_songs(encode_job_songs({songs.begin(), 1}), back));
    EXPECT_EQ(back, std::vector<JobFields>(songs.begin(), songs.begin() + 1));
}

TEST(JobSongs, DamagedArgumentRefused) {
    const std::vector<JobFields> songs = {{"0", "/a.sid", "1", "/a-01.flac", "1.000", "1"}};
    const std::string whole = encode_job_songs(songs);
    const std::string cases[] = {
        "",                                 // no song
        whole.substr(0, whole.size() - 1),  // a field cut short
        whole + "1:x",                      // a song with one field only
        "x" + whole,                        // no length
        ":" + whole,                        // an empty length
        "99999999999:" + whole,             // a length beyond the text
        "-1:x" + whole,                     // a sign
    };
    std::vector<JobFields> back;
    for (const std::string& text : cases) EXPECT_FALSE(decode_job_songs(text, back)) << text;
}

}  // namespace
