/*
 * Turns a source tree into a sorted list of songs to render and keeps the record by which a later
 * run knows what is done. plan_collection does the main work: it walks the tree, loads each tune,
 * picks a length for each song and drops a song when its file exists and the recorded fingerprint
 * agrees. Its inputs come from load_length_table and read_render_record, so these must run first.
 * job_starts later cuts the finished list into groups, and the two record writers store what the
 * run achieved. Fingerprints link both ends: the same options line and length must give the same
 * text in every run.
 */
#include "collection/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "runner/loader.h"
#include "runner/md5.h"
#include "runner/options.h"
#include "runner/songlengths.h"

namespace fs = std::filesystem;

namespace {

constexpr int MIN_SONG_DIGITS = 2;
constexpr char RECORD_SEPARATOR = '\t';

// Folds ASCII letters by hand, so the result does not depend on the locale: "Tune.SID" passes. A
// file named just ".sid" has no extension for std::filesystem and is not taken.
bool has_tune_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".sid";
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The tune files below `root`, sorted by path so that every run lists them alike.
std::vector<fs::path> tune_files(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    // The error_code overloads keep the walk from throwing. A failed type check of one entry only
    // skips that entry, since the next successful increment clears the error.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // is_regular_file follows links, so links to tunes need the separate is_symlink test to be
        // left out.
        if (it->is_regular_file(error) && !it->is_symlink(error) && has_tune_extension(it->path())) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool load_length_table(std::FILE* file, LengthTable& table) {
    std::string md5;
    std::vector<double> lengths;
    const LengthLookup scanned = scan_database(file, [&](std::string_view line) {
        // The first valid line of a tune counts, as in ravkor's lookup.
        if (read_any_tune_line(line, MAX_SECONDS, &md5, &lengths)) table.try_emplace(md5, lengths);
        return false;
    });
    // The caller reports a failure through strerror(errno), so this outcome is given a code of its
    // own.
    if (scanned == LENGTH_TOO_LARGE) errno = EFBIG;
    return scanned == LENGTH_FOUND;
}

// Song 3 of 12 of "Tune.sid" in format "wav" becomes "Tune-03.wav"; with 120 songs it is
// "Tune-003.wav", because the width follows the song count.
std::string song_file_name(std::string_view tune_file_name, int song, int songs, std::string_view format) {
    const std::size_t dot = tune_file_name.rfind('.');
    // A dot in first place starts a hidden file's name rather than an extension, so such a name is
    // kept whole; otherwise the stem would be empty.
    const std::string_view stem =
        dot == std::string_view::npos || dot == 0 ? tune_file_name : tune_file_name.substr(0, dot);
    const int digits = std::max(MIN_SONG_DIGITS, static_cast<int>(std::to_string(songs).size()));
    char number[16];
    std::snprintf(number, sizeof number, "%0*d", digits, song);
    return std::string(stem) + "-" + number + "." + std::string(format);
}

std::string song_fingerprint(const std::string& options_line, double seconds) {
    char length[32];
    // Three decimals, as in the job list of run.cpp, so the fingerprint covers the very length
    // text that the job is given. Changing this format makes every recorded file count as
    // outdated.
    std::snprintf(length, sizeof length, " | %.3f", seconds);
    const std::string line = options_line + length;
    // 32 hex digits and the terminating zero.
    char hex[33];
    md5_hex(reinterpret_cast<const uint8_t*>(line.data()), line.size(), hex);
    return hex;
}

RenderRecord read_render_record(const std::string& target_root) {
    RenderRecord record;
    std::FILE* file = std::fopen((target_root + "/" + RECORD_FILE_NAME).c_str(), "rb");
    if (file == nullptr) return record;
    char* line = nullptr;
    size_t room = 0;
    ssize_t length = 0;
    // getline reuses and enlarges one buffer, so both fields are copied into strings and the
    // buffer is freed once after the loop.
    while ((length = ::getline(&line, &room, file)) > 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.back() == '\n') text.remove_suffix(1);
        // The split is at the first tab: the fingerprint is hex and has none, so a tab inside the
        // path survives.
        const std::size_t tab = text.find(RECORD_SEPARATOR);
        if (tab == std::string_view::npos) continue;
        // Assignment lets a later line replace an earlier one, which is what makes appending
        // during a run work.
        record[std::string(text.substr(tab + 1))] = std::string(text.substr(0, tab));
    }
    std::free(line);
    std::fclose(file);
    return record;
}

void append_render_record(std::FILE* record, const std::string& fingerprint, const std::string& relative) {
    std::fprintf(record, "%s%c%s\n", fingerprint.c_str(), RECORD_SEPARATOR, relative.c_str());
    // Flushed line by line, so that a run that is killed keeps the songs it has already recorded.
    std::fflush(record);
}

bool write_render_record(const std::string& target_root, const RenderRecord& record) {
    const std::string path = target_root + "/" + RECORD_FILE_NAME;
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the old record in one step. Until then the old record is untouched.
    const std::string temporary = path + ".neu";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    // Sorting pointers spares copying the strings; they stay valid because the map is not changed
    // here. The sort frees the file from the map's hash order.
    std::vector<const RenderRecord::value_type*> lines;
    for (const auto& entry : record) lines.push_back(&entry);
    std::sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : lines)
        std::fprintf(file, "%s%c%s\n", entry->second.c_str(), RECORD_SEPARATOR, entry->first.c_str());
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    // fclose comes first in the condition, so the file is closed whatever happened before. The
    // rename is reached only when everything was written.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Adds to `plan` without clearing it, so it expects an empty one. A tune that cannot be read or
// loaded is noted in `broken` and the walk goes on.
void plan_collection(const KolektoOptions& options, const LengthTable* lengths, const RenderRecord& record,
                     CollectionPlan& plan) {
    const fs::path source(options.source);
    const std::string options_line = render_fingerprint(options);
    // One buffer serves all tunes in turn; nothing may keep a pointer into it past its own round.
    const auto image = std::make_unique<uint8_t[]>(MAX_TUNE_FILE);
    for (const fs::path& path : tune_files(source)) {
        ++plan.tunes;
        const std::string tune_path = path.string();
        std::FILE* file = std::fopen(tune_path.c_str(), "rb");
        if (file == nullptr) {
            plan.broken.push_back({tune_path, std::strerror(errno)});
            continue;
        }
        uint32_t count = 0;
        const int read_error = read_tune_file(file, image.get(), count);
        std::fclose(file);
        if (read_error != 0) {
            plan.broken.push_back({tune_path, std::strerror(read_error)});
            continue;
        }
        TuneHeader header;
        const char* message = nullptr;
        if (load_tune(image.get(), count, header, &message) != 0) {
            plan.broken.push_back({tune_path, message});
            continue;
        }
        if (header.basic) {
            plan.basic.push_back({tune_path, "BASIC-Tune, uebersprungen"});
            continue;
        }
        const std::vector<double>* tune_lengths = nullptr;
        // A length given by option applies to every song, so the database is not consulted then.
        if (lengths != nullptr && !options.end_given) {
            const auto found = lengths->find(header.md5);
            if (found != lengths->end()) tune_lengths = &found->second;
        }
        const fs::path relative_folder = path.parent_path().lexically_relative(source);
        const std::string file_name = path.filename().string();
        for (int song = 1; song <= header.songs; ++song) {
            SongJob job;
            job.tune = tune_path;
            job.song = song;
            job.chips = header.sid_count;
            // Starts with the length from the options and lets the database replace it. If the
            // database lists two lengths for a tune of three songs, song 3 keeps
            // options.end_seconds and counts as known only if that was given.
            job.seconds = options.end_seconds;
            job.length_known = options.end_given;
            if (tune_lengths != nullptr && song <= static_cast<int>(tune_lengths->size())) {
                job.seconds = (*tune_lengths)[static_cast<std::size_t>(song - 1)];
                job.length_known = true;
            }
            // A tune directly in the source folder has the relative folder "."; normalising drops
            // it, so the record's key is "Tune-01.wav" and not "./Tune-01.wav".
            const std::string relative =
                (relative_folder / song_file_name(file_name, song, header.songs, options.format))
                    .lexically_normal()
                    .string();
            job.target = options.target + "/" + relative;
            job.relative = relative;
            job.fingerprint = song_fingerprint(options_line, job.seconds);
            // Both are needed: a file without a matching record line is rendered again, and so is
            // a recorded song whose file is gone.
            if (file_exists(job.target)) {
                const auto recorded = record.find(relative);
                if (recorded != record.end() && recorded->second == job.fingerprint) {
                    ++plan.already_there;
                    continue;
                }
            }
            plan.jobs.push_back(std::move(job));
        }
    }
    // The longest songs first, so that none of them holds up the end of the run.
    std::stable_sort(plan.jobs.begin(), plan.jobs.end(),
                     [](const SongJob& a, const SongJob& b) { return a.seconds > b.seconds; });
}

// Songs of 70, 40, 15 and 10 seconds give the starts 0, 1 and 3: 70 + 40 is over 60, 40 + 15 fits,
// 55 + 10 does not. An empty list gives no starts.
std::vector<std::size_t> job_starts(const std::vector<SongJob>& songs) {
    std::vector<std::size_t> starts;
    double seconds = 0.0;
    std::size_t count = 0;
    std::size_t path_bytes = 0;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const SongJob& song = songs[i];
        const std::size_t bytes = song.tune.size() + song.target.size();
        // With count at 0 nothing fits, so the first song opens a job, and a song beyond a limit
        // still gets one of its own.
        const bool fits = count > 0 && seconds + song.seconds <= GROUP_SECONDS && count < GROUP_SONGS &&
                          path_bytes + bytes <= GROUP_PATH_BYTES;
        if (!fits) {
            starts.push_back(i);
            seconds = 0.0;
            count = 0;
            path_bytes = 0;
        }
        seconds += song.seconds;
        ++count;
        path_bytes += bytes;
    }
    return starts;
}
