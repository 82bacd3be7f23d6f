#pragma once
// The songs of one job of a collection run, rendered inside one process one after the other:
// the tune runs on the emulated C64 (runner) into a stream in memory, sonaro's rendering
// (renderer) writes the file into a work folder beside the target, and the finished file is
// renamed into place. GNU parallel starts the jobs (plan.h groups the songs); run.h reads what
// each song reports.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The argument that starts the job mode, followed by the counts of ravkor and sonaro words,
// those words, and the songs' fields in one argument (see job_arguments).
constexpr const char* JOB_MODE_ARGUMENT = "--lied";

// What a job reports on its line of standard output: "INDEX<TAB>WORD".
enum JobOutcome { JOB_RENDERED, JOB_SILENT, JOB_BASIC, JOB_FAILED };
const char* job_outcome_word(JobOutcome outcome);
// JOB_FAILED for a word that is none of them.
JobOutcome job_outcome_from_word(std::string_view word);

// A song counts as silent when no sample reaches this fraction of full scale (about -60 dBFS):
// the chips' output filters settle from their start with a few tiny steps.
constexpr double SILENCE_PEAK = 1.0 / 1024.0;

// A song's own fields: index, tune, song, target, seconds, chips.
constexpr int JOB_FIELDS = 6;
using JobFields = std::array<std::string, JOB_FIELDS>;

// The songs of a job as its last argument: every field as its length in decimal, ':' and its
// bytes (a path may hold any byte but zero).
std::string encode_job_songs(std::span<const JobFields> songs);
// The songs of such an argument; false when it is none (or holds no song).
bool decode_job_songs(std::string_view text, std::vector<JobFields>& songs);

// The fixed words of every job's command line after the program (the mode, the counts, the
// ravkor and sonaro words); the songs' argument follows.
std::vector<std::string> job_arguments(const std::vector<std::string>& ravkor_args,
                                       const std::vector<std::string>& sonaro_args);

// The job mode: `args` are the words after JOB_MODE_ARGUMENT. Renders the songs in turn,
// prints each one's outcome line as it finishes and returns the exit status (1 when one
// failed).
int run_job(std::span<const std::string> args);
