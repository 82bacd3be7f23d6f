/*
 * Renders a batch of songs one after another in a single process and reports each on its own line
 * of standard output. The entry point checks the word counts, decodes the songs from the last
 * argument and gives them all the same ravkor and sonaro words. For each song the tune's run fills
 * a stream in memory, the renderer reads that from the start, and the samples pass a peak meter on
 * their way into a file that is renamed once complete. The work folder's path and descriptor are
 * global state shared with the signal handler, so songs must not be rendered in parallel threads.
 */
#include "collection/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "collection/plan.h"
#include "renderer/audio_file.h"
#include "renderer/frame.h"
#include "renderer/header.h"
#include "renderer/tags.h"
#include "runner/exit_status.h"
#include "runner/frame.h"
#include "runner/loader.h"

namespace fs = std::filesystem;

namespace {

// Indexed by JobOutcome, so the order must follow the enum. The same words are parsed back by
// job_outcome_from_word.
constexpr const char* OUTCOME_WORDS[] = {"fertig", "still", "basic", "fehler"};

// The work folder of this job, for the signal handler: an interrupted job leaves nothing.
char work_folder[4096];
// -1 while no folder is open; remove_work_folder does nothing then, which lets the signal handler
// call it at any moment.
int work_folder_fd = -1;

// Empties and removes the work folder with system calls alone, so that a signal handler may
// do it too.
void remove_work_folder() {
    if (work_folder_fd < 0) return;
    struct Entry {  // the kernel's record of getdents64
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    // Static, so that the handler needs neither the heap nor a large stack; aligned to 8 for the
    // 64-bit fields of the records laid over it.
    alignas(8) static char entries[8192];
    // Passes until one removes nothing: removing while reading may hide an entry from a pass.
    for (bool removed = true; removed;) {
        removed = false;
        // Each pass has to start at the first entry again, since the previous one left the
        // directory offset at its end.
        lseek(work_folder_fd, 0, SEEK_SET);
        for (long count = 0; (count = syscall(SYS_getdents64, work_folder_fd, entries, sizeof entries)) > 0;) {
            for (long at = 0; at < count;) {
                const auto* entry = reinterpret_cast<const Entry*>(entries + at);
                // With flags 0, unlinkat removes files but no subfolders. An entry that cannot be
                // removed does not set `removed`, so the passes still come to an end.
                if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0 &&
                    unlinkat(work_folder_fd, entry->name, 0) == 0) {
                    removed = true;
                }
                // Records vary in size with the name; the kernel's own length leads to the next
                // one.
                at += entry->length;
            }
        }
    }
    close(work_folder_fd);
    work_folder_fd = -1;
    rmdir(work_folder);
}

// The status follows the shell's convention: SIGINT (2) gives 130, SIGTERM (15) gives 143. _exit
// skips the exit handlers and the flushing of stdio, neither of which may run inside a signal
// handler.
extern "C" void stop_job(int signal_number) {
    remove_work_folder();
    _exit(128 + signal_number);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = stop_job;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

// The magnitude of the lowest 16-bit sample, so that a peak of -32768 comes out as exactly 1.0.
constexpr int SAMPLE_FULL_SCALE = 32768;

// Passes 16-bit little-endian samples on and keeps the largest magnitude among them.
struct PeakSink {
    SampleSink next;
    int highest;
};

// Measures a block, then hands it on unchanged and returns the next sink's result, so a short
// write downstream reaches the renderer. `highest` carries the peak from one call to the next.
std::size_t peak_write(void* context, const void* data, std::size_t size, std::size_t count) {
    PeakSink& peak = *static_cast<PeakSink*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t length = size * count;
    // The extremes on each side, then the larger magnitude: a loop the compiler can vectorise.
    int lowest = 0;
    int highest = peak.highest;
    // The bound i + 1 leaves an odd last byte out of the measurement; it is still passed on.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        // The bytes 00 80 combine to 0x8000, which the cast to int16_t turns into -32768.
        const int sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
        lowest = std::min(lowest, sample);
        highest = std::max(highest, sample);
    }
    // Negating as int is what makes -32768 work: 32768 would not fit into 16 bits.
    peak.highest = std::max(highest, -lowest);
    return peak.next.write(peak.next.context, data, size, count);
}

bool peak_flush(void* context) {
    PeakSink& peak = *static_cast<PeakSink*>(context);
    return peak.next.flush(peak.next.context);
}

// The sink keeps a pointer to `peak`, which therefore has to outlive the rendering.
SampleSink peak_sink(PeakSink& peak) { return SampleSink{&peak, peak_write, peak_flush}; }

// Flushed at once, so that the reader sees each song as it finishes even through a pipe. Silent
// songs and BASIC tunes count as success; JOB_FAILED alone gives status 1.
int report(const std::string& index, JobOutcome outcome) {
    std::printf("%s\t%s\n", index.c_str(), job_outcome_word(outcome));
    std::fflush(stdout);
    return outcome == JOB_FAILED ? 1 : 0;
}

// The reason goes to standard error and the outcome line to standard output, so a failed song
// still reports its index there.
int fail(const std::string& index, const std::string& what, const char* message) {
    std::fprintf(stderr, "kolekto: %s: %s\n", what.c_str(), message);
    return report(index, JOB_FAILED);
}

}  // namespace

const char* job_outcome_word(JobOutcome outcome) { return OUTCOME_WORDS[outcome]; }

JobOutcome job_outcome_from_word(std::string_view word) {
    for (int outcome = JOB_RENDERED; outcome <= JOB_FAILED; ++outcome) {
        if (word == OUTCOME_WORDS[outcome]) return static_cast<JobOutcome>(outcome);
    }
    return JOB_FAILED;
}

// Two ravkor and three sonaro words give "--lied", "2", "3" and then the five words. The counts
// are what lets run_job split the list again, as nothing else marks the border.
std::vector<std::string> job_arguments(const std::vector<std::string>& ravkor_args,
                                       const std::vector<std::string>& sonaro_args) {
    std::vector<std::string> words = {JOB_MODE_ARGUMENT, std::to_string(ravkor_args.size()),
                                      std::to_string(sonaro_args.size())};
    words.insert(words.end(), ravkor_args.begin(), ravkor_args.end());
    words.insert(words.end(), sonaro_args.begin(), sonaro_args.end());
    return words;
}

// The field "a:b" becomes "3:a:b" and an empty one "0:". The length in front makes escaping
// unnecessary.
std::string encode_job_songs(std::span<const JobFields> songs) {
    std::string text;
    for (const JobFields& fields : songs) {
        for (const std::string& field : fields) {
            text += std::to_string(field.size());
            text += ':';
            text += field;
        }
    }
    return text;
}

// On false, `songs` may already hold the songs read before the bad spot, so callers must not use
// it then.
bool decode_job_songs(std::string_view text, std::vector<JobFields>& songs) {
    songs.clear();
    JobFields fields;
    std::size_t filled = 0;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        // At least one digit and at most nine: the largest length, 999999999, cannot overflow the
        // sum below.
        if (colon == 0 || colon == std::string_view::npos || colon > 9) return false;
        std::size_t length = 0;
        for (const char digit : text.substr(0, colon)) {
            if (digit < '0' || digit > '9') return false;
            length = length * 10 + static_cast<std::size_t>(digit - '0');
        }
        text.remove_prefix(colon + 1);
        // A length beyond the remaining text means that the argument was cut short.
        if (length > text.size()) return false;
        fields[filled] = std::string(text.substr(0, length));
        text.remove_prefix(length);
        if (++filled == JOB_FIELDS) {
            songs.push_back(std::move(fields));
            // The array was moved from; a fresh one puts the next song's fields into a known
            // state.
            fields = JobFields{};
            filled = 0;
        }
    }
    // A leftover field count means that the last song is incomplete.
    return filled == 0 && !songs.empty();
}

namespace {

// One song: the tune runs into a stream in memory, the rendering writes the file into the
// work folder, and the finished file is renamed into place. Prints the song's outcome line and
// returns its exit status.
int render_song(std::span<const std::string> ravkor_words, std::span<const std::string> sonaro_words,
                const JobFields& fields) {
    const std::string& index = fields[0];
    const std::string& tune_path = fields[1];
    const std::string& target = fields[3];
    const std::string song_name = tune_path + ", Lied " + fields[2];

    std::vector<std::string> words = {"ravkor", tune_path};
    words.insert(words.end(), ravkor_words.begin(), ravkor_words.end());
    // The pointers refer into `words`, which must not change from here on.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    RunnerOptions run_options;
    if (parse_options(static_cast<int>(argv.size()), argv.data(), run_options) != CLI_RUN) {
        return fail(index, song_name, "ravkor-Optionen gehen nicht");
    }
    run_options.song = static_cast<int32_t>(std::strtol(fields[2].c_str(), nullptr, 10));
    // The planning has settled the length; the database is not read again.
    run_options.end_seconds = std::strtod(fields[4].c_str(), nullptr);
    run_options.end_given = true;

    // The stream goes to a file in memory, which the rendering then reads; it is closed on
    // every way out, since a job renders song after song in one process.
    const int stream_fd = memfd_create("kolekto-stream", 0);
    if (stream_fd < 0) return fail(index, song_name, std::strerror(errno));
    std::FILE* stream = fdopen(stream_fd, "rb");
    // Until fdopen succeeds the descriptor has no owner and is closed by hand; afterwards fclose
    // closes it together with the stream.
    if (stream == nullptr) {
        close(stream_fd);
        return fail(index, song_name, std::strerror(errno));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream_owner(stream, std::fclose);
    // Gives the memory file a path, because the run takes its output by name and not as a
    // descriptor.
    run_options.output_path = "/proc/self/fd/" + std::to_string(stream_fd);
    run_options.has_output_path = true;

    const auto image = std::make_unique<uint8_t[]>(MAX_TUNE_FILE);
    std::FILE* tune_file = std::fopen(tune_path.c_str(), "rb");
    if (tune_file == nullptr) return fail(index, tune_path, std::strerror(errno));
    uint32_t count = 0;
    const int read_error = read_tune_file(tune_file, image.get(), count);
    std::fclose(tune_file);
    if (read_error != 0) return fail(index, tune_path, std::strerror(read_error));
    TuneRunReport run_report;
    const int run_status = run_tune_image(image.get(), count, run_options, run_report);
    // A BASIC tune is an outcome of its own and no error; it ends here, before any work folder
    // exists.
    if (run_status == RAVKOR_EXIT_BASIC) return report(index, JOB_BASIC);
    if (run_status != RAVKOR_EXIT_OK) {
        const char* message = run_report.message != nullptr ? run_report.message
                              : run_report.error != 0       ? std::strerror(run_report.error)
                                                            : "Lied laeuft nicht";
        return fail(index, song_name, message);
    }

    // The work folder beside the target: on the same file system for the rename, and with a
    // short name, so that the file's own name fits there whenever it fits in its folder.
    const fs::path target_path(target);
    std::error_code error;
    // The error is not looked at: if the parent folder is missing, the mkdir below fails and
    // reports it.
    fs::create_directories(target_path.parent_path(), error);
    // The process id keeps jobs that run side by side on one machine out of each other's folders.
    const std::string folder = (target_path.parent_path() / (WORK_FOLDER_PREFIX + std::to_string(getpid()))).string();
    // The longest path that fits has 4095 bytes, which leaves one for the closing zero.
    if (folder.size() >= sizeof work_folder) return fail(index, target, std::strerror(ENAMETOOLONG));
    std::memcpy(work_folder, folder.c_str(), folder.size() + 1);
    // Installed once the path is in place and before the folder is made, since the handler removes
    // the folder by that path.
    catch_stop_signals();
    if (mkdir(work_folder, 0777) != 0 && errno != EEXIST) return fail(index, folder, std::strerror(errno));
    work_folder_fd = open(work_folder, O_RDONLY | O_DIRECTORY);
    const std::string work_file = folder + "/" + target_path.filename().string();

    // sonaro's rendering writes raw 16-bit samples into a sink that notes their peak on the way
    // into the file: the silence check costs no second pass over the file.
    std::vector<std::string> sonaro = {"sonaro"};
    sonaro.insert(sonaro.end(), sonaro_words.begin(), sonaro_words.end());
    sonaro.push_back("--s16");
    // The chip count picks the channels: "1" gives mono, "2" or more gives stereo.
    const int channels = std::strtol(fields[5].c_str(), nullptr, 10) > 1 ? 2 : 1;
    if (channels == 2) sonaro.push_back("--stereo");
    std::vector<const char*> sonaro_argv;
    for (const std::string& word : sonaro) sonaro_argv.push_back(word.c_str());
    RenderSettings settings;
    std::string bad_argument;
    // Parsed here with the quality still among the words, because the file's encoder needs it as
    // well as the rate and the model.
    if (parse_options(static_cast<int>(sonaro_argv.size()), sonaro_argv.data(), settings, bad_argument) != CLI_RUN) {
        return fail(index, song_name, ("sonaro-Option geht nicht: " + bad_argument).c_str());
    }
    const std::string quality_text = settings.quality;
    // The file's own settings are kolekto's part; sonaro renders raw samples.
    std::vector<const char*> render_argv;
    // Leaves out --qualitaet together with its value: "sonaro --qualitaet 5 --s16" becomes "sonaro
    // --s16". The inner ++i steps onto the value, the loop's own past it.
    for (size_t i = 0; i < sonaro_argv.size(); ++i) {
        if (std::strcmp(sonaro_argv[i], "--qualitaet") == 0) {
            ++i;
            continue;
        }
        render_argv.push_back(sonaro_argv[i]);
    }

    lseek(stream_fd, 0, SEEK_SET);
    std::string header;
    if (read_stream_header(stream, header) != HEADER_OK) {
        return fail(index, song_name, "kein SJE-Strom");
    }
    const StreamInfo info = parse_header(header, settings.model_override);
    const AudioFormat* format = audio_format_for(work_file);
    int quality = 0;
    std::string error_text;
    AudioFile file;
    // The order matters: `format` is tested for null before it is dereferenced. `error_text` is
    // still empty when the format or the quality is at fault, hence the fixed message below.
    if (format == nullptr || !parse_quality(quality_text, *format, quality) ||
        !audio_file_open(file, work_file, *format, static_cast<int>(settings.rate), channels, quality,
                         tags_from_header(header, info.is_8580), error_text)) {
        remove_work_folder();
        return fail(index, target, error_text.empty() ? "Format geht nicht" : error_text.c_str());
    }
    PeakSink peak{audio_file_sink(file), 0};
    // Reading the header moved the stream on; sonaro_run gets it from the beginning, header
    // included.
    rewind(stream);
    const int render_status =
        sonaro_run(static_cast<int>(render_argv.size()), render_argv.data(), stream, peak_sink(peak), stderr);
    if (render_status != SONARO_EXIT_OK) {
        audio_file_discard(file);
        remove_work_folder();
        return fail(index, song_name, "sonaro gibt auf");
    }
    // Closing comes first, so that a complete file is renamed. Within one file system the rename
    // replaces an old target in a single step, and nobody sees a half-written file there.
    if (!audio_file_close(file, error_text) || std::rename(work_file.c_str(), target.c_str()) != 0) {
        if (error_text.empty()) error_text = std::strerror(errno);
        remove_work_folder();
        return fail(index, target, error_text.c_str());
    }
    remove_work_folder();
    // The threshold of 1/1024 equals 32 of 32768: a peak of 31 is silent, 32 is not. A silent
    // song's file stays at its target all the same.
    const double peak_level = static_cast<double>(peak.highest) / SAMPLE_FULL_SCALE;
    return report(index, peak_level < SILENCE_PEAK ? JOB_SILENT : JOB_RENDERED);
}

}  // namespace

// Status 2 means that the arguments themselves do not add up, and no song was started.
int run_job(std::span<const std::string> args) {
    if (args.size() < 2) return 2;
    const size_t ravkor_count = std::strtoul(args[0].c_str(), nullptr, 10);
    const size_t sonaro_count = std::strtoul(args[1].c_str(), nullptr, 10);
    // Two counts, the words and the songs' argument: counts of 2 and 3 need exactly 8 arguments.
    // The subspans below rely on this check.
    if (args.size() != 2 + ravkor_count + sonaro_count + 1) return 2;
    std::vector<JobFields> songs;
    if (!decode_job_songs(args.back(), songs)) return 2;
    const auto ravkor_words = args.subspan(2, ravkor_count);
    const auto sonaro_words = args.subspan(2 + ravkor_count, sonaro_count);
    int status = 0;
    // A failed song does not stop the ones after it; the maximum keeps its status.
    for (const JobFields& fields : songs) status = std::max(status, render_song(ravkor_words, sonaro_words, fields));
    return status;
}
