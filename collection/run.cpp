/*
 * Runs a whole collection, or a single job when the first argument asks for it. kolekto_main
 * checks the surroundings, has the songs planned, writes them to a list file and starts GNU
 * parallel, which calls this same program for each line of the list. The jobs report through a
 * pipe, one line per song, and each report updates the counts, the record, the log and the
 * progress display. A report names its song by its position in plan.jobs, so that list must not
 * change between writing the list file and the final summary. The signal handler shares
 * stop_signal and engine_pid with the main flow.
 */
#include "collection/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include "collection/job.h"
#include "collection/options.h"
#include "collection/plan.h"
#include "runner/options.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PARALLEL = "parallel";
constexpr double TERMINAL_REFRESH_SECONDS = 0.2;

// The last stop signal received, 0 when there was none. It also decides the wording of the summary
// and the exit status after the run.
volatile sig_atomic_t stop_signal = 0;
// Positive only while an engine is running. The handler tests for this because kill with 0 or -1
// would address whole sets of processes.
volatile pid_t engine_pid = -1;

// The engine runs in its own process group: the signal reaches it once, from here, whether it
// came from the terminal or to this process alone; it then stops its jobs.
extern "C" void forward_stop(int signal_number) {
    stop_signal = signal_number;
    // Whatever signal arrived, the engine gets SIGTERM. If it has no pid yet, the signal is only
    // remembered, and kolekto_main passes it on after the fork.
    if (engine_pid > 0) kill(engine_pid, SIGTERM);
}

void catch_stop_signals() {
    // No flags are set, SA_RESTART in particular, so a blocked read or waitpid can return with
    // EINTR. The loops around these calls repeat them.
    struct sigaction action {};
    action.sa_handler = forward_stop;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

std::string absolute(const std::string& path) {
    std::error_code error;
    const fs::path full = fs::absolute(path, error);
    // Normalising works on the text alone: "a/../b" becomes "b" without a look at links. If no
    // absolute path can be formed, the given one is kept.
    return (error ? fs::path(path) : full).lexically_normal().string();
}

// Normalising keeps a trailing slash, and the paths are later joined with "/", so it is taken off
// here. The root "/" stays as it is.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The file of a program on PATH; empty when there is none.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    // An empty entry in PATH stands for the current folder: "/bin::/opt" tries /bin, . and /opt.
    // The comparison with <= lets a trailing colon yield such an entry too.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// How the jobs start this program: by name when PATH finds this very file (each host then
// uses its own), else by its absolute path.
std::string job_program() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const std::string on_path = find_on_path("kolekto");
    // Compares the files and not their names, so a link on PATH that leads to this program counts
    // as well. On an error the result is false and the absolute path is used.
    if (!on_path.empty() && fs::equivalent(on_path, self, error)) return "kolekto";
    return self.string();
}

// Runs a command and returns its exit status (-1 when it could not start).
int run_and_wait(const std::vector<std::string>& words, bool quiet) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            // Only standard output is silenced; the command's error messages still reach the user.
            dup2(null, STDOUT_FILENO);
        }
        std::vector<char*> argv;
        // execvp wants pointers to non-const characters but does not write to them. They point
        // into `words`, which lives on in the child until the exec.
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. _exit leaves the stdio buffers copied from the parent
        // unwritten, and 127 is the shell's status for a command not found.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal is reported as a shell does it: SIGTERM, number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Leftover work folders of jobs that were killed before they could clean up.
void remove_work_folders(const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        // A fresh error for each folder, so that one that does not exist yet is passed over and
        // the next is still searched.
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // The record's name begins with the same prefix as the work folders, hence its
            // explicit exclusion.
            if (name.rfind(WORK_FOLDER_PREFIX, 0) == 0 && name != RECORD_FILE_NAME && it->is_directory(error)) {
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    }
}

// State of the display for one run. On a terminal one line is redrawn in place, otherwise a new
// line is printed whenever next_percent is reached.
struct Progress {
    bool terminal = false;
    std::size_t total = 0;
    double total_seconds = 0.0;
    std::size_t done = 0;
    double done_seconds = 0.0;
    int next_percent = PROGRESS_STEP_PERCENT;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown{};
};

// Time left from the share of audio done so far: the songs differ too much in length for
// their count to tell.
std::string time_left(const Progress& progress) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
    // Without any finished audio there is no rate to reckon with, and the division below would be
    // by zero.
    if (progress.done_seconds <= 0.0) return "?";
    // After 30 s with 100 of 400 s of audio done, 30 * 300 / 100 gives 90 s, shown as 1:30.
    return format_duration(elapsed * (progress.total_seconds - progress.done_seconds) / progress.done_seconds);
}

void show_progress(Progress& progress, bool last) {
    const double percent = progress.total > 0 ? 100.0 * static_cast<double>(progress.done) / progress.total : 100.0;
    if (progress.terminal) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws closer together than the refresh interval are dropped, except the last one,
        // which must show the final numbers.
        if (!last && std::chrono::duration<double>(now - progress.shown).count() < TERMINAL_REFRESH_SECONDS) return;
        progress.shown = now;
        // The carriage return overwrites the previous text, and the trailing blanks cover what is
        // left of a slightly longer one.
        std::fprintf(stderr, "\rkolekto: %zu/%zu Lieder (%.0f %%), noch etwa %s   %s", progress.done, progress.total,
                     percent, time_left(progress).c_str(), last ? "\n" : "");
        return;
    }
    // The small tolerance absorbs rounding in the division. Several steps passed at once give one
    // line: with a step of 10, a jump from 8 to 35 percent prints once and moves next_percent from
    // 10 to 40. Nothing is printed at the very end, where the summary follows.
    if (percent + 1e-9 < progress.next_percent || progress.done == progress.total) return;
    while (progress.next_percent <= percent + 1e-9) progress.next_percent += PROGRESS_STEP_PERCENT;
    std::fprintf(stderr, "kolekto: %zu/%zu Lieder (%.0f %%), noch etwa %s\n", progress.done, progress.total, percent,
                 time_left(progress).c_str());
}

void log_line(std::FILE* log, const char* word, const std::string& text) {
    // Callers pass the log without asking whether one was requested; null means none.
    if (log == nullptr) return;
    std::fprintf(log, "%s\t%s\n", word, text.c_str());
    std::fflush(log);
}

// Returns the exit status, so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "kolekto: %s\n%s", message.c_str(), kolekto_usage());
    return KOLEKTO_USAGE;
}

// Writes one line per job for parallel's -0: the fields of its songs, ended by a zero byte.
bool write_job_list(const std::string& path, const std::vector<SongJob>& songs) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::vector<std::size_t> starts = job_starts(songs);
    char seconds[32];
    std::vector<JobFields> fields;
    for (std::size_t j = 0; j < starts.size(); ++j) {
        // `starts` holds only beginnings, so a job ends where the next one starts and the last one
        // at the end of the list.
        const std::size_t end = j + 1 < starts.size() ? starts[j + 1] : songs.size();
        fields.clear();
        for (std::size_t i = starts[j]; i < end; ++i) {
            const SongJob& song = songs[i];
            std::snprintf(seconds, sizeof seconds, "%.3f", song.seconds);
            // The first field is the song's position in the whole list, not in its job. It comes
            // back at the start of the report line, where kolekto_main uses it as an index.
            fields.push_back({std::to_string(i), song.tune, std::to_string(song.song), song.target,
                              std::string(seconds), std::to_string(song.chips)});
        }
        const std::string line = encode_job_songs(fields);
        // The extra byte is the string's own terminating zero, which separates the jobs for
        // parallel's -0.
        std::fwrite(line.c_str(), 1, line.size() + 1, file);
    }
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    // fclose is called before `written` is looked at, so the file is closed after a failed write
    // too.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Rounds to whole seconds and treats negative values as zero: 59.6 gives 1:00, and 3725.4 gives
// 1:02:05. Hours appear only from 3600 seconds on.
std::string format_duration(double seconds) {
    const long total = seconds > 0.0 ? static_cast<long>(seconds + 0.5) : 0;
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

// Silent songs are contained in the rendered number as well, so the five counts do not add up to
// the number of songs.
std::string summary_line(const RunCounts& counts) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu gerendert, %zu schon da, %zu BASIC uebersprungen, %zu fehlgeschlagen, %zu still",
                  counts.rendered, counts.already_there, counts.basic, counts.failed, counts.silent);
    return text;
}

int kolekto_main(int argc, char** argv) {
    // Tested before the options are parsed, because a job's arguments follow their own form and go
    // to run_job unchanged.
    if (argc >= 2 && std::strcmp(argv[1], JOB_MODE_ARGUMENT) == 0) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        return run_job(args);
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    KolektoOptions options;
    std::string error;
    if (!parse_kolekto_options(args, options, error)) return usage_error(error);
    if (options.help) {
        std::fputs(kolekto_usage(), stdout);
        return KOLEKTO_DONE;
    }
    if (options.version) {
        std::printf("kolekto %s\n", KOLEKTO_VERSION);
        return KOLEKTO_DONE;
    }

    // Absolute paths throughout: a remote host's shell starts elsewhere.
    options.source = without_trailing_slash(absolute(options.source));
    // The plan puts "/" and the relative path behind this, and the record's file name is joined
    // the same way.
    options.target = without_trailing_slash(absolute(options.target));
    if (!fs::is_directory(options.source)) return usage_error(options.source + ": kein Verzeichnis");

    // Everything that can be checked is checked before the planning.
    LengthTable lengths;
    const char* environment = std::getenv(LENGTHS_ENVIRONMENT);
    // The option goes before the environment variable; if neither names a file, the run does
    // without a database.
    const std::string database =
        !options.lengths_path.empty() ? options.lengths_path : (environment != nullptr ? environment : "");
    if (!database.empty()) {
        std::FILE* file = std::fopen(database.c_str(), "rb");
        const bool read = file != nullptr && load_length_table(file, lengths);
        // Saved at once, since the fclose below may change errno before the message is made.
        const int why = errno;
        if (file != nullptr) std::fclose(file);
        if (!read) return usage_error(database + ": " + std::strerror(why));
    }
    std::FILE* log = nullptr;
    if (!options.log_path.empty()) {
        log = std::fopen(options.log_path.c_str(), "w");
        if (log == nullptr) return usage_error(options.log_path + ": " + std::strerror(errno));
    }
    // A dry run only lists songs, so it needs neither parallel nor a target folder nor reachable
    // hosts.
    if (!options.dry_run) {
        if (find_on_path(PARALLEL).empty()) return usage_error("GNU parallel fehlt (Paket parallel)");
        std::error_code made;
        fs::create_directories(options.target, made);
        // Judges the result instead of the error above: a folder that was there before is fine,
        // while a plain file of that name is not.
        if (!fs::is_directory(options.target)) return usage_error(options.target + ": kein Verzeichnis");
        if (!options.login_args.empty()) {
            // With --nonall, parallel runs the command `true` once on each host, so a failed login
            // shows before any tune is read.
            std::vector<std::string> check = {PARALLEL, "--nonall"};
            check.insert(check.end(), options.login_args.begin(), options.login_args.end());
            check.push_back("true");
            if (run_and_wait(check, true) != 0) {
                std::fprintf(stderr, "kolekto: ein Rechner ist nicht erreichbar:");
                // The login arguments alternate between an option and its host, so the hosts are
                // at positions 1, 3, 5 and so on.
                for (size_t i = 1; i < options.login_args.size(); i += 2)
                    std::fprintf(stderr, " %s", options.login_args[i].c_str());
                std::fprintf(stderr, "\n");
                return KOLEKTO_INCOMPLETE;
            }
        }
    }

    // Kept in memory for the whole run: the planning compares against it, each rendered song
    // updates it and the end writes it back. Entries of songs outside this run are thereby
    // preserved.
    RenderRecord record = read_render_record(options.target);
    CollectionPlan plan;
    // Null tells the planning that no database was named.
    plan_collection(options, database.empty() ? nullptr : &lengths, record, plan);
    RunCounts counts;
    // What the planning has already settled is counted here; the loop over the reports adds to
    // these numbers.
    counts.already_there = plan.already_there;
    counts.basic = plan.basic.size();
    counts.failed = plan.broken.size();
    for (const TuneNote& note : plan.basic) {
        std::fprintf(stderr, "kolekto: %s: %s\n", note.tune.c_str(), note.message.c_str());
        log_line(log, "basic", note.tune);
    }
    for (const TuneNote& note : plan.broken) {
        std::fprintf(stderr, "kolekto: %s: %s\n", note.tune.c_str(), note.message.c_str());
        log_line(log, "fehler", note.tune + ": " + note.message);
    }
    double total_seconds = 0.0;
    for (const SongJob& job : plan.jobs) total_seconds += job.seconds;
    std::fprintf(stderr, "kolekto: %zu Tunes, %zu Lieder zu rendern (%s), %zu schon da\n", plan.tunes, plan.jobs.size(),
                 format_duration(total_seconds).c_str(), plan.already_there);

    if (options.dry_run) {
        for (const SongJob& job : plan.jobs) {
            // The list goes to standard output and the messages to standard error, so the list can
            // be redirected by itself.
            std::printf("%s\t%d\t%s\t%.3f\n", job.tune.c_str(), job.song, job.target.c_str(), job.seconds);
        }
        if (log != nullptr) std::fclose(log);
        return plan.broken.empty() ? KOLEKTO_DONE : KOLEKTO_INCOMPLETE;
    }

    // Each target folder once, however many songs it receives. They are cleared before the run,
    // for the sake of an earlier one that was killed, and again after it.
    std::set<std::string> folders;
    for (const SongJob& job : plan.jobs) folders.insert(fs::path(job.target).parent_path().string());
    remove_work_folders(folders);

    // One flag per planned song. It keeps a repeated report from counting twice and shows at the
    // end which songs never reported.
    std::vector<bool> reported(plan.jobs.size(), false);
    std::vector<std::string> failed;
    std::vector<std::string> silent;
    bool engine_failed = false;
    if (!plan.jobs.empty()) {
        // The job list goes into the temporary folder, TMPDIR's where it is set.
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string list_folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
        std::string list_template = list_folder + "/kolekto-XXXXXX";
        // mkstemp replaces the X's in the string itself and creates the file, so the name is
        // copied only afterwards. write_job_list opens the file by name, which is why the
        // descriptor is closed again.
        const int list_fd = mkstemp(list_template.data());
        const std::string list_path = list_template;
        if (list_fd < 0) return usage_error(list_folder + ": " + std::strerror(errno));
        close(list_fd);
        if (!write_job_list(list_path, plan.jobs)) {
            std::remove(list_path.c_str());
            return usage_error(list_path + ": " + std::strerror(errno));
        }

        // Ungrouped: each job's report is one short line written at once, read as it comes; a
        // finished job's report is then not lost when the others are stopped.
        std::vector<std::string> words = {PARALLEL, "-u", "-0", "-a", list_path};
        if (options.jobs > 0) words.insert(words.end(), {"-j", std::to_string(options.jobs)});
        words.insert(words.end(), options.login_args.begin(), options.login_args.end());
        // With -q parallel quotes the command, so arguments with blanks or shell characters reach
        // the job as single words.
        words.insert(words.end(), {"-q", job_program()});
        for (const std::string& word : job_arguments(options.ravkor_args, options.sonaro_args)) words.push_back(word);
        // parallel puts one entry of the list here, that is, all songs of one job.
        words.push_back("{}");

        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return usage_error(std::strerror(errno));
        // Installed before the fork, so that no stop signal can end this process and leave the
        // engine running. The exec in the child resets the handlers to their defaults.
        catch_stop_signals();
        const pid_t child = fork();
        if (child == 0) {
            // Takes the engine out of the terminal's foreground group, so that Ctrl-C reaches it
            // only through forward_stop.
            setpgid(0, 0);
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            // parallel reads no input but its list; jobs get no terminal input either.
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            std::vector<char*> engine_argv;
            for (const std::string& word : words) engine_argv.push_back(const_cast<char*>(word.c_str()));
            engine_argv.push_back(nullptr);
            execvp(PARALLEL, engine_argv.data());
            _exit(127);
        }
        engine_pid = child;
        // The reader's copy of the write end must go, or the loop below would wait for an end of
        // input that cannot come.
        close(pipe_fds[1]);
        // Makes up for a signal that arrived before engine_pid was set and so found no process to
        // pass it to.
        if (stop_signal != 0 && child > 0) kill(child, SIGTERM);

        Progress progress;
        progress.terminal = isatty(STDERR_FILENO) != 0;
        progress.total = plan.jobs.size();
        progress.total_seconds = total_seconds;
        // Opened for appending, so the old lines stay until the rewrite at the end. If it cannot
        // be opened the run goes on, and the results wait in memory for that rewrite.
        std::FILE* record_file = std::fopen((options.target + "/" + RECORD_FILE_NAME).c_str(), "a");
        std::FILE* results = fdopen(pipe_fds[0], "r");
        char* line = nullptr;
        size_t room = 0;
        // Ends when the engine and its jobs have closed the pipe, not when the last song has
        // reported.
        for (;;) {
            const ssize_t length = getline(&line, &room, results);
            if (length < 0) {
                // A stop signal can interrupt the read. Reading goes on all the same, so songs
                // finished before the engine stops are still counted and recorded.
                if (errno == EINTR && !std::feof(results)) {
                    clearerr(results);
                    continue;
                }
                break;
            }
            std::string_view text(line, static_cast<size_t>(length));
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            const size_t tab = text.find('\t');
            // Anything without a tab is no report and is passed over.
            if (tab == std::string_view::npos) continue;
            const size_t index = std::strtoul(std::string(text.substr(0, tab)).c_str(), nullptr, 10);
            // An index outside the list or one seen before is dropped, so a song changes the
            // counts at most once.
            if (index >= plan.jobs.size() || reported[index]) continue;
            reported[index] = true;
            const SongJob& job = plan.jobs[index];
            const std::string song_name = job.tune + ", Lied " + std::to_string(job.song);
            const JobOutcome outcome = job_outcome_from_word(text.substr(tab + 1));
            switch (outcome) {
                case JOB_SILENT:
                    // A silent song was rendered too: it falls through to be counted, recorded and
                    // logged under its own word, and a later run with the same options leaves it
                    // alone.
                    ++counts.silent;
                    silent.push_back(job.target);
                    [[fallthrough]];
                case JOB_RENDERED:
                    ++counts.rendered;
                    record[job.relative] = job.fingerprint;
                    // Written at once in addition to the map, so a run that is killed before the
                    // final rewrite still leaves its finished songs on record.
                    if (record_file != nullptr) append_render_record(record_file, job.fingerprint, job.relative);
                    log_line(log, job_outcome_word(outcome), job.target);
                    break;
                case JOB_BASIC:
                    // Here songs are counted, while the planning counts a BASIC tune once. Like a
                    // failed song, it gets no new record entry.
                    ++counts.basic;
                    log_line(log, "basic", song_name);
                    break;
                case JOB_FAILED:
                    ++counts.failed;
                    failed.push_back(song_name);
                    log_line(log, "fehler", song_name);
                    break;
            }
            ++progress.done;
            // Every reported song counts with its planned length, whatever its outcome, so that
            // the time estimate reaches the total.
            progress.done_seconds += job.seconds;
            show_progress(progress, false);
        }
        std::free(line);
        std::fclose(results);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        // Once the child has been collected its number may be given to another process, so the
        // handler must no longer signal it.
        engine_pid = -1;
        // After a failed fork `status` says nothing, hence the test of `child` first. A death by
        // signal counts as a failure as well.
        engine_failed = child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        // Forces a last redraw past the refresh limit and ends the line, so the messages below
        // start on a fresh one.
        if (progress.terminal) show_progress(progress, true);
        if (record_file != nullptr) std::fclose(record_file);
        std::remove(list_path.c_str());
        remove_work_folders(folders);
        // Replaces the file grown by appending with one line per path, which drops the outdated
        // lines. It has to follow the fclose above, as the file is exchanged by a rename.
        write_render_record(options.target, record);
    }

    std::vector<std::string> unfinished;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        if (!reported[i]) {
            // A song without a report counts as failed, whether the run was stopped or its job
            // ended without a word.
            ++counts.failed;
            unfinished.push_back(plan.jobs[i].tune + ", Lied " + std::to_string(plan.jobs[i].song));
            log_line(log, stop_signal != 0 ? "abgebrochen" : "fehler", unfinished.back());
        }
    }
    const auto list = [](const char* heading, const std::vector<std::string>& names) {
        if (names.empty()) return;
        std::fprintf(stderr, "kolekto: %s:\n", heading);
        for (const std::string& name : names) std::fprintf(stderr, "  %s\n", name.c_str());
    };
    list("still (nur Stille)", silent);
    // Joined to the list only for display; the planning's broken tunes were counted before the run
    // began.
    for (const TuneNote& note : plan.broken) failed.push_back(note.tune + ": " + note.message);
    list("fehlgeschlagen", failed);
    list(stop_signal != 0 ? "nicht fertig" : "ohne Ergebnis", unfinished);
    const std::string summary = summary_line(counts);
    std::fprintf(stderr, "kolekto: %s\n", summary.c_str());
    log_line(log, "summe", summary);
    if (log != nullptr) std::fclose(log);
    // Comes before the check for completeness, so a stopped run is reported as interrupted even
    // when songs failed.
    if (stop_signal != 0) {
        std::fprintf(stderr, "kolekto: abgebrochen, %zu Lieder nicht fertig\n", unfinished.size());
        return KOLEKTO_INTERRUPTED;
    }
    // A failure of the engine itself rules out success, even if every song reported a good result.
    const bool complete = counts.failed == 0 && !engine_failed;
    return complete ? KOLEKTO_DONE : KOLEKTO_INCOMPLETE;
}
