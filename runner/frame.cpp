// ravkor's frame: reads the command line, chooses the mode and the output, runs the steps of
// each mode in order and turns every outcome into its message and exit status. Loading,
// running a song, the CPU test and the stream format are left to their own units.
#include "runner/frame.h"

// The ravkor program frame: reads the command line, loads the tune, settles the run, writes
// the stream or the information record, prints the messages and picks the exit status.
// Running the tune is the driver's and the machine's, the stream's bytes are the writer's.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cpu.h"
#include "machine/cycles.h"
#include "machine/memory.h"
#include "runner/cputest.h"
#include "runner/driver.h"
#include "runner/exit_status.h"
#include "runner/loader.h"
#include "runner/songlengths.h"
#include "stream/tune_info.h"
#include "stream/writer.h"

namespace {

constexpr size_t OUTPUT_BUFFER = 4096;
// A song-length database that goes on beyond MAX_DATABASE_BYTES without the tune's line.
constexpr const char* DATABASE_TOO_LARGE = "Datei zu gross";

// Program-wide: the tune file image lives until exit, the header points into it.
uint8_t tune_file[MAX_TUNE_FILE];
// plan_tune_run fills this and song_seconds and play_tune_run read it, so a plan may be played
// only until the next plan_tune_run replaces the header.
TuneHeader tune;
// Handed to setvbuf, so it has to outlive the stream; static storage keeps it valid while stdout
// is flushed at exit.
char output_stream_buffer[OUTPUT_BUFFER];

constexpr const char* USAGE =
    "Aufruf: ravkor DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.sje]\n"
    "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
    "        ravkor --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte ADR]\n";

[[noreturn]] void usage() {
    std::fputs(USAGE, stderr);
    std::exit(RAVKOR_EXIT_FAILURE);
}

// The switches in the two mode functions have no break after a call to this or to usage; they rely
// on neither returning.
[[noreturn]] void fail_path(const char* path, const char* message, int status) {
    std::fprintf(stderr, "ravkor: %s: %s\n", path, message);
    std::exit(status);
}

// A reader that went away ends the program quietly; any other write error is reported.
[[noreturn]] void write_error(int error) {
    // _Exit skips the flush of open streams, so bytes still buffered are not written again to an
    // output that has just failed.
    if (error == EPIPE) std::_Exit(RAVKOR_EXIT_OK);
    std::fprintf(stderr, "ravkor: Schreibfehler: %s\n", std::strerror(error));
    std::_Exit(RAVKOR_EXIT_FAILURE);
}

// The status after the usage text or the version went to standard output.
int shown(int error) {
    if (error == 0 || error == EPIPE) return RAVKOR_EXIT_OK;
    std::fprintf(stderr, "ravkor: Schreibfehler: %s\n", std::strerror(error));
    return RAVKOR_EXIT_FAILURE;
}

// Adding 0.5 before the cast rounds to the nearest cycle: 12.6 cycles become 13.1 and are cut to
// 13.
uint64_t seconds_to_cycles(double seconds, uint32_t cycles_per_second) {
    return static_cast<uint64_t>(seconds * cycles_per_second + 0.5);
}

// The song-length database named by --laengen, else by the environment; nullptr for none.
const char* lengths_database(const RunnerOptions& options) {
    if (options.has_lengths_path) return options.lengths_path.c_str();
    const char* path = std::getenv(LENGTHS_ENVIRONMENT);
    // A variable that is set but empty counts as no database.
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// How long the song runs: -t when given, else the database's length for the song, else the
// default. False when the database cannot be read.
bool song_seconds(const RunnerOptions& options, int32_t song, TunePlan& plan, TuneRunReport& report, double* seconds) {
    *seconds = options.end_seconds;
    // With -t the database is not even opened, so an unreadable one cannot stop the run.
    const char* database = options.end_given ? nullptr : lengths_database(options);
    if (database == nullptr) return true;
    // Starting from a read error lets a failed fopen take the same path below as a failed read.
    LengthLookup found = LENGTH_READ_ERROR;
    int error = 0;
    if (std::FILE* file = std::fopen(database, "rb")) {
        found = lookup_song_length(file, tune.md5, song, MAX_SECONDS, seconds);
        // Saved before fclose, which may change errno.
        error = errno;
        std::fclose(file);
    } else {
        error = errno;
    }
    if (found == LENGTH_READ_ERROR || found == LENGTH_TOO_LARGE) {
        report.failure = TUNE_RUN_NO_LENGTHS;
        report.error = error;
        report.message = found == LENGTH_TOO_LARGE ? DATABASE_TOO_LARGE : nullptr;
        // Points into the options or the environment, not to a copy, so the options must live as
        // long as the report is used.
        report.lengths_path = database;
        return false;
    }
    plan.length_missing = found == LENGTH_MISSING;
    // The lookup was given `seconds` to write to, so the default is put back explicitly.
    if (plan.length_missing) *seconds = options.end_seconds;
    return true;
}

int run_cpu_test_mode(const RunnerOptions& options) {
    const char* path = options.cputest_path.c_str();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) fail_path(path, std::strerror(errno), RAVKOR_EXIT_FAILURE);
    int error = 0;
    switch (cputest_run(options, file, &error)) {
        case CPUTEST_PASSED: return RAVKOR_EXIT_OK;
        case CPUTEST_FAILED: return RAVKOR_EXIT_FAILURE;
        case CPUTEST_READ_FAILED: fail_path(path, std::strerror(error), RAVKOR_EXIT_FAILURE);
        case CPUTEST_WRITE_FAILED: write_error(error);
    }
    // The results named above each return or end the process; this line only gives every path a
    // value.
    return RAVKOR_EXIT_FAILURE;
}

// Both steps leave their failure in the report, and the switch after them turns it into a message
// in one place.
int run_tune_mode(const RunnerOptions& options) {
    if (!options.has_tune_path) usage();
    // Checked before the file is opened, so a wrong --model reads nothing from standard input.
    // plan_tune_run checks again for callers that come through run_tune_image.
    if (!model_choice_valid(options)) usage();

    const char* path = options.tune_path.c_str();
    // "-" is standard input, as a tune fed through a pipe.
    const bool from_input = options.tune_path == "-";
    std::FILE* file = from_input ? stdin : std::fopen(path, "rb");
    if (!file) fail_path(path, std::strerror(errno), RAVKOR_EXIT_FAILURE);
    uint32_t count = 0;
    const int read_error = read_tune_file(file, tune_file, count);
    if (read_error != 0) fail_path(path, std::strerror(read_error), RAVKOR_EXIT_FAILURE);
    // Standard input was not opened here and stays open.
    if (!from_input) std::fclose(file);

    TuneRunReport report;
    TunePlan plan;
    int status = plan_tune_run(tune_file, count, options, plan, report);
    if (status == RAVKOR_EXIT_OK) {
        if (plan.length_missing) {
            // Goes to standard error because standard output may carry the stream.
            std::fprintf(stderr, "ravkor: keine Laenge fuer Lied %d in %s\n", plan.settings.song, path);
        }
        status = play_tune_run(options, plan, report);
    }
    // A BASIC tune also arrives as TUNE_RUN_DONE: its status 3 passes through to the return at the
    // end.
    switch (report.failure) {
        case TUNE_RUN_USAGE: usage();
        case TUNE_RUN_REJECTED: fail_path(path, report.message, status);
        case TUNE_RUN_NO_SONG:
            std::fprintf(stderr, "ravkor: Lied %lld gibt es nicht (1-%d)\n", static_cast<long long>(report.song),
                         report.songs);
            return status;
        case TUNE_RUN_NO_OUTPUT: fail_path(options.output_path.c_str(), std::strerror(report.error), status);
        case TUNE_RUN_NO_LENGTHS:
            fail_path(report.lengths_path, report.message != nullptr ? report.message : std::strerror(report.error),
                      status);
        case TUNE_RUN_DONE: break;
    }
    // `played` stays false for the information record and for a BASIC tune, whose outcome was
    // never filled.
    if (options.print_stats && report.played) {
        const DriverOutcome& outcome = report.outcome;
        // Counts from the driver's set-up to here: closing the stream is included, reading and
        // planning are not.
        int64_t elapsed_us = cpu_time_us() - outcome.cpu_start_us;
        double cpu_seconds = static_cast<double>(elapsed_us) / 1000000.0;
        double emulated_seconds = static_cast<double>(outcome.final_cycle) / report.cycles_per_second;
        // The processor clock may not have advanced during a very short run; the factor is then
        // shown as 0. Otherwise 180 emulated seconds in 0.5 s give 360.
        double realtime = cpu_seconds > 0 ? emulated_seconds / cpu_seconds : 0.0;
        std::fprintf(stderr,
                     "ravkor: %llu Schreibzugriffe, Ende bei Zyklus %llu (%.1f s Lied)%s, init %s, %llu play-Aufrufe, "
                     "%.4f s Rechenzeit (%.0fx Echtzeit), %llu OSC3/ENV3-Lesungen\n",
                     static_cast<unsigned long long>(sje.event_count),
                     static_cast<unsigned long long>(outcome.end_cycle),
                     static_cast<double>(outcome.end_cycle) / report.cycles_per_second, outcome.suffix,
                     outcome.init_returned ? "zurueck" : "kehrt nicht zurueck",
                     static_cast<unsigned long long>(outcome.play_calls), cpu_seconds, realtime,
                     static_cast<unsigned long long>(machine.osc3_env3_reads));
    }
    return status;
}

}  // namespace

bool model_choice_valid(const RunnerOptions& options) {
    return !options.has_model_choice || options.model_choice == "6581" || options.model_choice == "8580";
}

// The order of the checks decides which failure is reported when several apply: model choice,
// file, song, then database. The tune keeps pointing into `bytes`, so these must stay valid until
// play_tune_run is done.
int plan_tune_run(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TunePlan& plan,
                  TuneRunReport& report) {
    report = TuneRunReport{};
    // song_seconds is not called for each run and can return before it sets this, so a reused plan
    // would keep its old value.
    plan.length_missing = false;
    if (!model_choice_valid(options)) {
        report.failure = TUNE_RUN_USAGE;
        return RAVKOR_EXIT_FAILURE;
    }
    if (load_tune(bytes, count, tune, &report.message) != 0) {
        report.failure = TUNE_RUN_REJECTED;
        return RAVKOR_EXIT_NOT_A_TUNE;
    }

    // Compared in 64 bits, since cutting first would turn song 4294967297 into song 1. A 0 stands
    // for the tune's start song, which load_tune has already brought into range.
    const int64_t wanted = options.song != 0 ? options.song : tune.start_song;
    if (wanted < 1 || wanted > tune.songs) {
        report.failure = TUNE_RUN_NO_SONG;
        report.song = wanted;
        report.songs = tune.songs;
        return RAVKOR_EXIT_FAILURE;
    }

    const auto song = static_cast<int32_t>(wanted);
    RunSettings& settings = plan.settings;
    settings = RunSettings{};
    settings.song = song;
    if (options.clock_choice == CLOCK_NONE) {
        // Unknown, PAL and both all end as PAL here; likewise, below, a model field other than
        // 8580 ends as 6581.
        settings.ntsc = tune_clock(tune) == TUNE_CLOCK_NTSC;
    } else {
        settings.ntsc = options.clock_choice == CLOCK_NTSC;
    }
    if (options.has_model_choice) {
        settings.model_8580 = options.model_choice == "8580";
    } else {
        settings.model_8580 = tune_model(tune) == TUNE_MODEL_8580;
    }
    settings.cia_speed = song_uses_cia(tune, song) != 0;
    const uint32_t cycles_per_second = settings.ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ;
    report.cycles_per_second = cycles_per_second;
    plan.start_cycle = options.start_given ? seconds_to_cycles(options.start_seconds, cycles_per_second) : 0;
    // Only a song that is run needs its length: the record and a BASIC tune's stream do not.
    double end_seconds = options.end_seconds;
    // song_seconds has already filled in the report when it returns false.
    if (!options.info_only && !tune.basic && !song_seconds(options, song, plan, report, &end_seconds)) {
        return RAVKOR_EXIT_FAILURE;
    }
    plan.end_cycle = seconds_to_cycles(end_seconds, cycles_per_second);
    // With --ab 60 and -t 30 the end moves up to the 60-second mark, so a stream never ends before
    // it starts.
    if (plan.end_cycle < plan.start_cycle) plan.end_cycle = plan.start_cycle;
    settings.start_cycles = plan.start_cycle;

    plan.record_length = format_tune_info(tune, settings, plan.record, sizeof plan.record);
    // The returned length may exceed what fits; the cap of 2047 keeps later writes inside the
    // buffer and leaves out the terminating zero.
    if (plan.record_length > sizeof plan.record - 1) plan.record_length = sizeof plan.record - 1;
    return RAVKOR_EXIT_OK;
}

// Needs a plan from a successful plan_tune_run with no other planning in between, because the tune
// itself is not part of the plan.
int play_tune_run(const RunnerOptions& options, const TunePlan& plan, TuneRunReport& report) {
    trace_count = options.trace_count;
    // With the signal ignored, a closed pipe shows up as EPIPE, which write_error turns into
    // status 0; by default the signal would kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::FILE* out = stdout;
    bool out_is_file = false;
    // --info takes precedence over -o: the record goes to standard output and no file is created.
    if (options.has_output_path && !options.info_only) {
        out = std::fopen(options.output_path.c_str(), "wb");
        if (!out) {
            report.failure = TUNE_RUN_NO_OUTPUT;
            report.error = errno;
            return RAVKOR_EXIT_FAILURE;
        }
        out_is_file = true;
    }
    std::setvbuf(out, output_stream_buffer, _IOFBF, OUTPUT_BUFFER);
    sje_open(out, out_is_file, options.text_mode, write_error);
    sje.shadow_chips = tune.sid_count;
    for (int chip = 0; chip < tune.sid_count; ++chip) sje.shadow[chip] = machine.sid[chip].registers;

    if (options.info_only) {
        sje_append(plan.record, plan.record_length);
        sje_append("\n", 1);
        sje_flush();
        // Status 3 is given here too, so a script can pick out BASIC tunes with --info alone.
        return tune.basic ? RAVKOR_EXIT_BASIC : RAVKOR_EXIT_OK;
    }

    sje_write_header(plan.record, plan.record_length);
    // The option decides, not the cycle: --ab 0 also asks for a snapshot.
    sje.snapshot_pending = options.start_given;
    sje.start_cycle = plan.start_cycle;
    sje.end_cycle = plan.end_cycle;
    sje.last_cycle = plan.start_cycle;

    if (tune.basic) {
        // Takes back the request made above, and the end is written at the start cycle, whatever
        // end was planned, so the stream holds nothing between header and end.
        sje.snapshot_pending = false;
        sje_write_end(plan.start_cycle);
        sje_close();
        return RAVKOR_EXIT_BASIC;
    }

    // run_song writes the stream's end itself, unlike the BASIC branch, so only closing is left. A
    // jam still gives status 0 and shows only in the outcome.
    report.outcome = run_song(tune, plan.settings, plan.end_cycle);
    report.played = true;
    sje_close();
    return RAVKOR_EXIT_OK;
}

int run_tune_image(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TuneRunReport& report) {
    TunePlan plan;
    const int status = plan_tune_run(bytes, count, options, plan, report);
    return status != RAVKOR_EXIT_OK ? status : play_tune_run(options, plan, report);
}

int ravkor_main(int argc, char** argv) {
    RunnerOptions options;
    switch (parse_options(argc, argv, options)) {
        case CLI_USAGE: usage();
        // Help that was asked for goes to standard output with status 0, while usage() prints the
        // same text to standard error with status 1.
        case CLI_HELP: return shown(write_text(stdout, USAGE));
        case CLI_VERSION: return shown(write_version(stdout, "ravkor"));
        case CLI_RUN: break;
    }
    // --cputest wins: a tune named beside it is not read.
    if (options.has_cputest_path) return run_cpu_test_mode(options);
    return run_tune_mode(options);
}
