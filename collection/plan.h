#pragma once
// The planning of a collection run, in one process: walks the source tree, reads each tune's
// header and MD5 (runner's loader), the song lengths (runner's database reader) and what the
// target tree already holds, lists the songs longest first and groups short ones into shared
// jobs. Rendering is job.h's.

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collection/options.h"

// Name of the file in the target tree's top folder that records with which options (and song
// length) each file was rendered: one line "FINGERPRINT<TAB>RELATIVE PATH" per file.
constexpr const char* RECORD_FILE_NAME = ".kolekto-optionen";
// Prefix of the folder in which a job writes its file before renaming it into place.
constexpr const char* WORK_FOLDER_PREFIX = ".kolekto-";

// Song lengths of every tune in a database, by lowercase MD5.
using LengthTable = std::unordered_map<std::string, std::vector<double>>;

// Reads the whole database the way ravkor reads one tune's line of it. False when the file
// cannot be read; errno tells why.
bool load_length_table(std::FILE* file, LengthTable& table);

struct SongJob {
    std::string tune;           // absolute path of the tune
    int song = 0;               // from 1
    std::string target;         // absolute path of the file
    std::string relative;       // the file's path below the target tree
    double seconds = 0;         // the song's length as rendered
    bool length_known = false;  // from -t or the database, not ravkor's default
    int chips = 1;
    std::string fingerprint;  // record line's first field
};

struct TuneNote {
    std::string tune;
    std::string message;
};

struct CollectionPlan {
    std::vector<SongJob> jobs;      // longest first
    std::vector<TuneNote> basic;    // BASIC tunes, skipped
    std::vector<TuneNote> broken;   // files that are no tune, or unreadable
    std::size_t tunes = 0;          // tune files found
    std::size_t already_there = 0;  // songs whose file exists with the same options and length
};

// The file name of a song: the tune's name without its extension, the song number with at
// least two digits (more when the tune has more songs) so that the files sort, the format.
std::string song_file_name(std::string_view tune_file_name, int song, int songs, std::string_view format);

// The fingerprint of one song's file: the options' line and its length.
std::string song_fingerprint(const std::string& options_line, double seconds);

// The record of a target tree: relative path -> fingerprint, the last line of a path wins.
// An absent record file is an empty record.
using RenderRecord = std::unordered_map<std::string, std::string>;
RenderRecord read_render_record(const std::string& target_root);
// Appends one line; the stream stays open for the run.
void append_render_record(std::FILE* record, const std::string& fingerprint, const std::string& relative);
// Rewrites the record with one line per path (atomically). False on a write error.
bool write_render_record(const std::string& target_root, const RenderRecord& record);

// Short songs share a job. A job costs GNU parallel, a shell and a process start, some 30 ms
// of processor time (the rendering of about 8 s of audio), so songs of a few seconds each
// are rendered several to a job: consecutive songs of the longest-first list, up to
// GROUP_SECONDS of audio together, GROUP_SONGS songs and GROUP_PATH_BYTES of paths (the job's
// command line stays short). A song of GROUP_SECONDS or more has a job of its own.
constexpr double GROUP_SECONDS = 60.0;
constexpr std::size_t GROUP_SONGS = 32;
constexpr std::size_t GROUP_PATH_BYTES = 8192;

// The first song of each job, in order; the last job ends with the list.
std::vector<std::size_t> job_starts(const std::vector<SongJob>& songs);

// Walks `options.source` (absolute) and fills the plan. `lengths` may be null (no database).
void plan_collection(const KolektoOptions& options, const LengthTable* lengths, const RenderRecord& record,
                     CollectionPlan& plan);
