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
#include "runner/loader.h"
#include "runner/songlengths.h"
#include "stream/tune_info.h"
#include "stream/writer.h"

namespace {

constexpr size_t OUTPUT_BUFFER = 4096;

// Program-wide: the tune file image lives until exit, the header points into it.
uint8_t tune_file[MAX_TUNE_FILE];
TuneHeader tune;
char output_stream_buffer[OUTPUT_BUFFER];

[[noreturn]] void usage() {
    std::fputs("Aufruf: ravkor DATEI.sid [-s LIED] [-t SEK] [--ab SEK] [-o AUS.sje]\n"
               "                [--model 6581|8580] [--pal|--ntsc] [--text] [--info] [--stat]\n"
               "        ravkor --cputest DATEI.bin [--laden ADR] [--start ADR] [--erfolg ADR] [--fehlerbyte ADR]\n",
               stderr);
    std::exit(1);
}

[[noreturn]] void fail_path(const char* path, const char* message, int status) {
    std::fprintf(stderr, "ravkor: %s: %s\n", path, message);
    std::exit(status);
}

// A reader that went away ends the program quietly; any other write error is reported.
[[noreturn]] void write_error(int error) {
    if (error == EPIPE) std::_Exit(0);
    std::fprintf(stderr, "ravkor: Schreibfehler: %s\n", std::strerror(error));
    std::_Exit(1);
}

uint64_t seconds_to_cycles(double seconds, uint32_t cycles_per_second) {
    return static_cast<uint64_t>(seconds * cycles_per_second + 0.5);
}

// The song-length database named by --laengen, else by the environment; nullptr for none.
const char* lengths_database(const RunnerOptions& options) {
    if (options.has_lengths_path) return options.lengths_path.c_str();
    const char* path = std::getenv(LENGTHS_ENVIRONMENT);
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// How long the song runs: -t when given, else the database's length for the song, else the
// default. False when the database cannot be read.
bool song_seconds(const RunnerOptions& options, int32_t song, TunePlan& plan, TuneRunReport& report,
                  double* seconds) {
    *seconds = options.end_seconds;
    const char* database = options.end_given ? nullptr : lengths_database(options);
    if (database == nullptr) return true;
    LengthLookup found = LENGTH_READ_ERROR;
    int error = 0;
    if (std::FILE* file = std::fopen(database, "rb")) {
        found = lookup_song_length(file, tune.md5, song, MAX_SECONDS, seconds);
        error = errno;
        std::fclose(file);
    } else {
        error = errno;
    }
    if (found == LENGTH_READ_ERROR) {
        report.failure = TUNE_RUN_NO_LENGTHS;
        report.error = error;
        report.lengths_path = database;
        return false;
    }
    plan.length_missing = found == LENGTH_MISSING;
    if (plan.length_missing) *seconds = options.end_seconds;
    return true;
}

int run_cpu_test_mode(const RunnerOptions& options) {
    std::FILE* file = std::fopen(options.cputest_path.c_str(), "rb");
    if (!file) fail_path(options.cputest_path.c_str(), std::strerror(errno), 1);
    return cputest_run(options, file);
}

int run_tune_mode(const RunnerOptions& options) {
    if (!options.has_tune_path) usage();
    if (!model_choice_valid(options)) usage();

    const char* path = options.tune_path.c_str();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) fail_path(path, std::strerror(errno), 1);
    size_t count = std::fread(tune_file, 1, MAX_TUNE_FILE, file);
    std::fclose(file);

    TuneRunReport report;
    TunePlan plan;
    int status = plan_tune_run(tune_file, static_cast<uint32_t>(count), options, plan, report);
    if (status == 0) {
        if (plan.length_missing) {
            std::fprintf(stderr, "ravkor: keine Laenge fuer Lied %d in %s\n", plan.settings.song, path);
        }
        status = play_tune_run(options, plan, report);
    }
    switch (report.failure) {
        case TUNE_RUN_USAGE: usage();
        case TUNE_RUN_REJECTED: fail_path(path, report.message, status);
        case TUNE_RUN_NO_SONG:
            std::fprintf(stderr, "ravkor: Lied %d gibt es nicht (1-%d)\n", report.song, report.songs);
            return status;
        case TUNE_RUN_NO_OUTPUT: fail_path(options.output_path.c_str(), std::strerror(report.error), status);
        case TUNE_RUN_NO_LENGTHS: fail_path(report.lengths_path, std::strerror(report.error), status);
        case TUNE_RUN_DONE: break;
    }
    if (options.print_stats && report.played) {
        const DriverOutcome& outcome = report.outcome;
        int64_t elapsed_us = cpu_time_us() - outcome.cpu_start_us;
        double cpu_seconds = static_cast<double>(elapsed_us) / 1000000.0;
        double emulated_seconds = static_cast<double>(outcome.final_cycle) / report.cycles_per_second;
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

int plan_tune_run(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TunePlan& plan,
                  TuneRunReport& report) {
    report = TuneRunReport{};
    plan.length_missing = false;
    if (!model_choice_valid(options)) {
        report.failure = TUNE_RUN_USAGE;
        return 1;
    }
    if (load_tune(bytes, count, tune, &report.message) != 0) {
        report.failure = TUNE_RUN_REJECTED;
        return 2;
    }

    int32_t song = options.song != 0 ? options.song : tune.start_song;
    if (song < 1 || song > tune.songs) {
        report.failure = TUNE_RUN_NO_SONG;
        report.song = song;
        report.songs = tune.songs;
        return 1;
    }

    RunSettings& settings = plan.settings;
    settings = RunSettings{};
    settings.song = song;
    if (options.clock_choice == CLOCK_NONE) {
        settings.ntsc = tune_clock(tune) == 2;
    } else {
        settings.ntsc = options.clock_choice == CLOCK_NTSC;
    }
    if (options.has_model_choice) {
        settings.model_8580 = options.model_choice == "8580";
    } else {
        settings.model_8580 = tune_model(tune) == 2;
    }
    settings.cia_speed = song_uses_cia(tune, song) != 0;
    const uint32_t cycles_per_second = settings.ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ;
    report.cycles_per_second = cycles_per_second;
    plan.start_cycle = options.start_given ? seconds_to_cycles(options.start_seconds, cycles_per_second) : 0;
    // Only a song that is run needs its length: the record and a BASIC tune's stream do not.
    double end_seconds = options.end_seconds;
    if (!options.info_only && !tune.basic && !song_seconds(options, song, plan, report, &end_seconds)) return 1;
    plan.end_cycle = seconds_to_cycles(end_seconds, cycles_per_second);
    if (plan.end_cycle < plan.start_cycle) plan.end_cycle = plan.start_cycle;
    settings.start_cycles = plan.start_cycle;

    plan.record_length = format_tune_info(tune, settings, plan.record, sizeof plan.record);
    if (plan.record_length > sizeof plan.record - 1) plan.record_length = sizeof plan.record - 1;
    return 0;
}

int play_tune_run(const RunnerOptions& options, const TunePlan& plan, TuneRunReport& report) {
    trace_count = options.trace_count;
    std::signal(SIGPIPE, SIG_IGN);

    std::FILE* out = stdout;
    bool out_is_file = false;
    if (options.has_output_path && !options.info_only) {
        out = std::fopen(options.output_path.c_str(), "wb");
        if (!out) {
            report.failure = TUNE_RUN_NO_OUTPUT;
            report.error = errno;
            return 1;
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
        return tune.basic ? 3 : 0;
    }

    sje_write_header(plan.record, plan.record_length);
    sje.snapshot_pending = options.start_given;
    sje.start_cycle = plan.start_cycle;
    sje.end_cycle = plan.end_cycle;
    sje.last_cycle = plan.start_cycle;

    if (tune.basic) {
        sje.snapshot_pending = false;
        sje_write_end(plan.start_cycle);
        sje_close();
        return 3;
    }

    report.outcome = run_song(tune, plan.settings, plan.end_cycle);
    report.played = true;
    sje_close();
    return 0;
}

int run_tune_image(const uint8_t* bytes, uint32_t count, const RunnerOptions& options, TuneRunReport& report) {
    TunePlan plan;
    const int status = plan_tune_run(bytes, count, options, plan, report);
    return status != 0 ? status : play_tune_run(options, plan, report);
}

bool parse_number(const char* text, unsigned long* value) {
    const char* digits = text;
    int base = 0;
    if (text[0] == '$') {
        digits = text + 1;
        base = 16;
    }
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(digits, &end, base);
    return *end == '\0';
}

bool parse_seconds(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    return *value >= 0.0 && *value <= MAX_SECONDS;  // false for NaN as well
}

namespace {

constexpr RunnerOptionName RAVKOR_OPTIONS[] = {
    {"-s", true, OPTION_SONG},
    {"-t", true, OPTION_END_SECONDS},
    {"--ab", true, OPTION_START_SECONDS},
    {"-o", true, OPTION_OUTPUT},
    {"--laengen", true, OPTION_LENGTHS},
    {"--model", true, OPTION_MODEL},
    {"--pal", false, OPTION_PAL},
    {"--ntsc", false, OPTION_NTSC},
    {"--text", false, OPTION_TEXT},
    {"--info", false, OPTION_INFO},
    {"--stat", false, OPTION_STAT},
    {"--spur", true, OPTION_TRACE},
    {"--cputest", true, OPTION_CPUTEST},
    {"--laden", true, OPTION_LOAD_ADDRESS},
    {"--start", true, OPTION_START_ADDRESS},
    {"--erfolg", true, OPTION_SUCCESS_ADDRESS},
    {"--fehlerbyte", true, OPTION_ERROR_BYTE_ADDRESS},
};

// The option that `arg` names; one that takes a value counts only when a value follows.
const RunnerOptionName* find_option(const char* arg, bool value_follows) {
    for (const RunnerOptionName& option : RAVKOR_OPTIONS) {
        if (std::strcmp(arg, option.name) == 0) return !option.takes_value || value_follows ? &option : nullptr;
    }
    return nullptr;
}

// Only the low 16 bits of an address count.
bool parse_address(const char* text, uint16_t* address) {
    unsigned long number = 0;
    if (!parse_number(text, &number)) return false;
    *address = static_cast<uint16_t>(number & 0xFFFF);
    return true;
}

// Sets what the option sets; false when its value is not a valid one.
bool apply_option(RunnerOptionKind kind, const char* value, RunnerOptions& options) {
    unsigned long number = 0;
    switch (kind) {
        case OPTION_SONG:
            if (!parse_number(value, &number)) return false;
            options.song = static_cast<int32_t>(number);
            return true;
        case OPTION_END_SECONDS:
            if (!parse_seconds(value, &options.end_seconds)) return false;
            options.end_given = true;
            return true;
        case OPTION_START_SECONDS:
            if (!parse_seconds(value, &options.start_seconds)) return false;
            options.start_given = true;
            return true;
        case OPTION_OUTPUT:
            options.output_path = value;
            options.has_output_path = true;
            return true;
        case OPTION_LENGTHS:
            options.lengths_path = value;
            options.has_lengths_path = true;
            return true;
        case OPTION_MODEL:
            options.model_choice = value;
            options.has_model_choice = true;
            return true;
        case OPTION_PAL: options.clock_choice = CLOCK_PAL; return true;
        case OPTION_NTSC: options.clock_choice = CLOCK_NTSC; return true;
        case OPTION_TEXT: options.text_mode = true; return true;
        case OPTION_INFO: options.info_only = true; return true;
        case OPTION_STAT: options.print_stats = true; return true;
        case OPTION_TRACE:
            if (!parse_number(value, &number)) return false;
            options.trace_count = static_cast<uint32_t>(number);
            return true;
        case OPTION_CPUTEST:
            options.cputest_path = value;
            options.has_cputest_path = true;
            return true;
        case OPTION_LOAD_ADDRESS: return parse_address(value, &options.test_load_address);
        case OPTION_START_ADDRESS: return parse_address(value, &options.test_start_address);
        case OPTION_SUCCESS_ADDRESS:
            if (!parse_address(value, &options.success_address)) return false;
            options.has_success_address = true;
            return true;
        case OPTION_ERROR_BYTE_ADDRESS:
            if (!parse_address(value, &options.error_byte_address)) return false;
            options.has_error_byte_address = true;
            return true;
    }
    return false;
}

}  // namespace

std::span<const RunnerOptionName> ravkor_option_names() { return RAVKOR_OPTIONS; }

bool parse_options(int argc, char** argv, RunnerOptions& options) {
    if (argc < 2) return false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (const RunnerOptionName* option = find_option(arg, i + 1 < argc)) {
            const char* value = option->takes_value ? argv[++i] : nullptr;
            if (!apply_option(option->kind, value, options)) return false;
        } else if (arg[0] == '-') {
            return false;
        } else if (options.has_tune_path) {
            return false;
        } else {
            options.tune_path = arg;
            options.has_tune_path = true;
        }
    }
    return true;
}

int ravkor_main(int argc, char** argv) {
    RunnerOptions options;
    if (!parse_options(argc, argv, options)) usage();
    trace_count = options.trace_count;
    if (options.has_cputest_path) return run_cpu_test_mode(options);
    return run_tune_mode(options);
}
