#include "runner/frame.h"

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

constexpr uint32_t RECORD_BUFFER = 2048;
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
// default. A database that cannot be read ends the program like any other unreadable file.
double song_seconds(const RunnerOptions& options, const char* tune_path, int32_t song) {
    const char* database = options.end_given ? nullptr : lengths_database(options);
    if (database == nullptr) return options.end_seconds;
    std::FILE* file = std::fopen(database, "rb");
    if (!file) fail_path(database, std::strerror(errno), 1);
    double seconds = 0.0;
    const LengthLookup found = lookup_song_length(file, tune.md5, song, MAX_SECONDS, &seconds);
    const int error = errno;
    std::fclose(file);
    if (found == LENGTH_READ_ERROR) fail_path(database, std::strerror(error), 1);
    if (found == LENGTH_FOUND) return seconds;
    std::fprintf(stderr, "ravkor: keine Laenge fuer Lied %d in %s\n", song, tune_path);
    return options.end_seconds;
}

int run_cpu_test_mode(const RunnerOptions& options) {
    std::FILE* file = std::fopen(options.cputest_path.c_str(), "rb");
    if (!file) fail_path(options.cputest_path.c_str(), std::strerror(errno), 1);
    return cputest_run(options, file);
}

int run_tune_mode(const RunnerOptions& options) {
    if (!options.has_tune_path) usage();
    if (options.has_model_choice && options.model_choice != "6581" && options.model_choice != "8580") usage();

    const char* path = options.tune_path.c_str();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) fail_path(path, std::strerror(errno), 1);
    size_t count = std::fread(tune_file, 1, MAX_TUNE_FILE, file);
    std::fclose(file);
    const char* message = nullptr;
    if (load_tune(tune_file, static_cast<uint32_t>(count), tune, &message) != 0) fail_path(path, message, 2);

    int32_t song = options.song != 0 ? options.song : tune.start_song;
    if (song < 1 || song > tune.songs) {
        std::fprintf(stderr, "ravkor: Lied %d gibt es nicht (1-%d)\n", song, tune.songs);
        return 1;
    }

    RunSettings settings{};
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
    uint32_t cycles_per_second = settings.ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ;
    uint64_t start_cycle = options.start_given ? seconds_to_cycles(options.start_seconds, cycles_per_second) : 0;
    // Only a song that is run needs its length: the record and a BASIC tune's stream do not.
    const double end_seconds =
        options.info_only || tune.basic ? options.end_seconds : song_seconds(options, path, song);
    uint64_t end_cycle = seconds_to_cycles(end_seconds, cycles_per_second);
    if (end_cycle < start_cycle) end_cycle = start_cycle;
    settings.start_cycles = start_cycle;

    char record[RECORD_BUFFER];
    uint32_t record_length = format_tune_info(tune, settings, record, RECORD_BUFFER);
    if (record_length > RECORD_BUFFER - 1) record_length = RECORD_BUFFER - 1;

    std::signal(SIGPIPE, SIG_IGN);

    std::FILE* out = stdout;
    bool out_is_file = false;
    if (options.has_output_path && !options.info_only) {
        out = std::fopen(options.output_path.c_str(), "wb");
        if (!out) fail_path(options.output_path.c_str(), std::strerror(errno), 1);
        out_is_file = true;
    }
    std::setvbuf(out, output_stream_buffer, _IOFBF, OUTPUT_BUFFER);
    sje_open(out, out_is_file, options.text_mode, write_error);
    sje.shadow_chips = tune.sid_count;
    for (int chip = 0; chip < tune.sid_count; ++chip) sje.shadow[chip] = machine.sid[chip].registers;

    if (options.info_only) {
        sje_append(record, record_length);
        sje_append("\n", 1);
        sje_flush();
        return tune.basic ? 3 : 0;
    }

    sje_write_header(record, record_length);
    sje.snapshot_pending = options.start_given;
    sje.start_cycle = start_cycle;
    sje.end_cycle = end_cycle;
    sje.last_cycle = start_cycle;

    if (tune.basic) {
        sje.snapshot_pending = false;
        sje_write_end(start_cycle);
        sje_close();
        return 3;
    }

    DriverOutcome outcome = run_song(tune, settings, end_cycle);
    sje_close();

    if (options.print_stats) {
        int64_t elapsed_us = cpu_time_us() - outcome.cpu_start_us;
        double cpu_seconds = static_cast<double>(elapsed_us) / 1000000.0;
        double emulated_seconds = static_cast<double>(outcome.final_cycle) / cycles_per_second;
        double realtime = cpu_seconds > 0 ? emulated_seconds / cpu_seconds : 0.0;
        std::fprintf(stderr,
                     "ravkor: %llu Schreibzugriffe, Ende bei Zyklus %llu (%.1f s Lied)%s, init %s, %llu play-Aufrufe, "
                     "%.4f s Rechenzeit (%.0fx Echtzeit), %llu OSC3/ENV3-Lesungen\n",
                     static_cast<unsigned long long>(sje.event_count),
                     static_cast<unsigned long long>(outcome.end_cycle),
                     static_cast<double>(outcome.end_cycle) / cycles_per_second, outcome.suffix,
                     outcome.init_returned ? "zurueck" : "kehrt nicht zurueck",
                     static_cast<unsigned long long>(outcome.play_calls), cpu_seconds, realtime,
                     static_cast<unsigned long long>(machine.osc3_env3_reads));
    }
    return 0;
}

}  // namespace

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

bool parse_options(int argc, char** argv, RunnerOptions& options) {
    if (argc < 2) return false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto is = [&](const char* name) { return std::strcmp(arg, name) == 0; };
        unsigned long number = 0;
        if (is("--pal")) {
            options.clock_choice = CLOCK_PAL;
        } else if (is("--ntsc")) {
            options.clock_choice = CLOCK_NTSC;
        } else if (is("--text")) {
            options.text_mode = true;
        } else if (is("--info")) {
            options.info_only = true;
        } else if (is("--stat")) {
            options.print_stats = true;
        } else if (value && is("-s")) {
            if (!parse_number(value, &number)) return false;
            options.song = static_cast<int32_t>(number);
            ++i;
        } else if (value && is("-t")) {
            if (!parse_seconds(value, &options.end_seconds)) return false;
            options.end_given = true;
            ++i;
        } else if (value && is("--ab")) {
            if (!parse_seconds(value, &options.start_seconds)) return false;
            options.start_given = true;
            ++i;
        } else if (value && is("-o")) {
            options.output_path = value;
            options.has_output_path = true;
            ++i;
        } else if (value && is("--laengen")) {
            options.lengths_path = value;
            options.has_lengths_path = true;
            ++i;
        } else if (value && is("--model")) {
            options.model_choice = value;
            options.has_model_choice = true;
            ++i;
        } else if (value && is("--spur")) {
            if (!parse_number(value, &number)) return false;
            options.trace_count = static_cast<uint32_t>(number);
            ++i;
        } else if (value && is("--cputest")) {
            options.cputest_path = value;
            options.has_cputest_path = true;
            ++i;
        } else if (value && (is("--laden") || is("--start") || is("--erfolg") || is("--fehlerbyte"))) {
            if (!parse_number(value, &number)) return false;
            uint16_t address = static_cast<uint16_t>(number & 0xFFFF);
            if (is("--laden")) {
                options.test_load_address = address;
            } else if (is("--start")) {
                options.test_start_address = address;
            } else if (is("--erfolg")) {
                options.success_address = address;
                options.has_success_address = true;
            } else {
                options.error_byte_address = address;
                options.has_error_byte_address = true;
            }
            ++i;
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
