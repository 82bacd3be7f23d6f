#pragma once
// One song of a collection run, rendered inside one process: the tune runs on the emulated
// C64 (runner) into a stream in memory, sonaro's rendering (renderer) writes the file into a
// work folder beside the target, and the finished file is renamed into place. GNU parallel
// starts one such job per song; run.h reads what each reports.

#include <span>
#include <string>
#include <vector>

// The argument that starts the job mode, followed by the counts of ravkor and sonaro words,
// those words, and the song's fields (see job_arguments).
constexpr const char* JOB_MODE_ARGUMENT = "--lied";

// What a job reports on its line of standard output: "INDEX<TAB>WORD".
enum JobOutcome { JOB_RENDERED, JOB_SILENT, JOB_BASIC, JOB_FAILED };
const char* job_outcome_word(JobOutcome outcome);
// JOB_FAILED for a word that is none of them.
JobOutcome job_outcome_from_word(std::string_view word);

// A song counts as silent when no sample reaches this fraction of full scale (about -60 dBFS):
// the chips' output filters settle from their start with a few tiny steps.
constexpr double SILENCE_PEAK = 1.0 / 1024.0;

// Number of the song's own fields after the fixed words: index, tune, song, target, seconds,
// chips.
constexpr int JOB_FIELDS = 6;

// The fixed words of every job's command line after the program (the mode, the counts, the
// ravkor and sonaro words); the song's fields follow.
std::vector<std::string> job_arguments(const std::vector<std::string>& ravkor_args,
                                       const std::vector<std::string>& sonaro_args);

// The job mode: `args` are the words after JOB_MODE_ARGUMENT. Prints the outcome line and
// returns the exit status.
int run_song_job(std::span<const std::string> args);
