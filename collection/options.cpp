/*
 * Turns kolekto's arguments into settings and into word lists for the programs it drives. One pass
 * looks each argument up in a table, whose row tells whether a value follows and which program the
 * option belongs to. Values for sonaro are checked as they are read; ravkor's words are checked
 * together after the pass, as are the limits that depend on the file format, since options may
 * come in any order. The settings that kolekto decides are appended last, so the fingerprint is
 * complete only after a successful parse.
 */
#include "collection/options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/audio_file.h"
#include "renderer/fade.h"
#include "renderer/frame.h"
#include "runner/frame.h"

namespace {

// `takes_value` decides whether the parser consumes the next argument, so it must agree with the
// program that receives the option. Spellings match as a whole: "--format=wav" is unknown.
constexpr CliOption KOLEKTO_OPTIONS[] = {
    {{"--format", nullptr}, true, KOLEKTO_OWN},
    {{"-j", nullptr}, true, KOLEKTO_OWN},
    {{"--jobs", nullptr}, true, KOLEKTO_OWN},
    {{"--dry-run", nullptr}, false, KOLEKTO_OWN},
    {{"--log", nullptr}, true, KOLEKTO_OWN},
    {{"-S", nullptr}, true, KOLEKTO_LOGIN},
    {{"--sshlogin", nullptr}, true, KOLEKTO_LOGIN},
    {{"--slf", nullptr}, true, KOLEKTO_LOGIN},
    {{"--sshloginfile", nullptr}, true, KOLEKTO_LOGIN},
    {{"-t", nullptr}, true, KOLEKTO_RAVKOR},
    {{"--ab", nullptr}, true, KOLEKTO_RAVKOR},
    {{"--laengen", nullptr}, true, KOLEKTO_RAVKOR},
    {{"--model", nullptr}, true, KOLEKTO_RAVKOR},
    {{"--pal", nullptr}, false, KOLEKTO_RAVKOR},
    {{"--ntsc", nullptr}, false, KOLEKTO_RAVKOR},
    {{"-r", nullptr}, true, KOLEKTO_SONARO},
    {{"--ueber", nullptr}, true, KOLEKTO_SONARO},
    {{"--fast", nullptr}, false, KOLEKTO_SONARO},
    {{"--interp", nullptr}, false, KOLEKTO_SONARO},
    {{"--resample", nullptr}, false, KOLEKTO_SONARO},
    {{"--modell", nullptr}, true, KOLEKTO_SONARO},
    {{"--verstaerkung", nullptr}, true, KOLEKTO_SONARO},
    {{"--stumm", nullptr}, true, KOLEKTO_SONARO},
    {{"--qualitaet", nullptr}, true, KOLEKTO_SONARO},
    {{"--ausblenden", nullptr}, true, KOLEKTO_SONARO},
};

// Every name here needs a format that audio_format_for knows under "." and the name, because
// audio_format dereferences the result without a test.
constexpr const char* FORMATS[] = {"flac", "wav", "ogg", "opus", "mp3"};
// Opus takes only a few rates; its default is the highest of them.
constexpr const char* OPUS_DEFAULT_RATE = "48000";
// Binary 111, for three voices; a mask of 5 sets the bits 0 and 2.
constexpr unsigned MUTE_MAX = 7;  // one bit per voice

// A whole decimal number (strtod), nothing left over, finite.
bool read_number(const std::string& text, double* value) {
    // strtod reads nothing from an empty text and leaves `end` on its closing zero, which would
    // pass as a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // "3x" fails at the x. "inf", "nan" and an overflow such as "1e999" are read to their end and
    // refused by isfinite.
    return *end == '\0' && std::isfinite(*value);
}

// Both bounds are inclusive. On overflow strtol returns LONG_MAX or LONG_MIN, which the range
// refuses as long as the bounds lie inside those. `value` is written even when the result is
// false.
bool read_integer(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && *value >= low && *value <= high;
}

// Returns a pointer into the table itself and no copy: is_standard recognises the shared rows by
// their address.
const CliOption* find_option(const std::string& arg) {
    for (std::span<const CliOption> rows : {std::span<const CliOption>(KOLEKTO_OPTIONS), cli_standard_options()}) {
        for (const CliOption& option : rows) {
            for (const char* spelling : option.spellings) {
                if (spelling != nullptr && arg == spelling) return &option;
            }
        }
    }
    return nullptr;
}

// Asked before the switch on the kind, so that the `id` of a shared row is never taken for a
// KolektoOptionKind.
bool is_standard(const CliOption& option) {
    for (const CliOption& standard : cli_standard_options()) {
        if (&option == &standard) return true;
    }
    return false;
}

// False when sonaro would refuse the value, or take it for something else than it says.
bool sonaro_value_valid(const std::string& name, const std::string& value) {
    double number = 0.0;
    long integer = 0;
    // Only the sign is checked here; the rates that a format takes are checked once the format is
    // settled.
    if (name == "-r") return read_number(value, &number) && number > 0.0;
    if (name == "--ueber") return read_integer(value, 1, MAX_FACTOR, &integer);
    if (name == "--modell") return value == "6581" || value == "8580";
    if (name == "--verstaerkung") return read_number(value, &number);
    if (name == "--stumm") return read_integer(value, 0, MUTE_MAX, &integer);
    if (name == "--ausblenden") return parse_fade_seconds(value, number);
    // Options without a value end here, and so does --qualitaet, whose range depends on a format
    // that may still follow.
    return true;
}

// ravkor's own parser decides, on a command line with a stand-in tune.
bool ravkor_options_valid(const std::vector<std::string>& args, RunnerOptions& runner) {
    std::vector<std::string> words = {"ravkor", "kolekto.sid"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // `runner` keeps what was parsed, and the caller takes the end time from it. The model choice
    // is looked at only after a successful parse.
    return parse_options(static_cast<int>(argv.size()), argv.data(), runner) == CLI_RUN && model_choice_valid(runner);
}

bool known_format(const std::string& format) {
    for (const char* name : FORMATS) {
        if (format == name) return true;
    }
    return false;
}

const AudioFormat& audio_format(const std::string& format) { return *audio_format_for("." + format); }

}  // namespace

std::span<const CliOption> kolekto_option_names() { return KOLEKTO_OPTIONS; }

const char* kolekto_usage() {
    return "Aufruf: kolekto QUELLE ZIEL [--format flac|wav|ogg|opus|mp3] [-j N] [--dry-run] [--log DATEI]\n"
           "               [--sshlogin LOGIN|--sshloginfile DATEI] [-t SEK] [--ab SEK] [--laengen DATEI]\n"
           "               [--model 6581|8580] [--pal|--ntsc] [-r RATE] [--ueber N] [--fast|--interp|--resample]\n"
           "               [--modell 6581|8580] [--verstaerkung X] [--stumm MASKE] [--qualitaet N]\n"
           "               [--ausblenden SEK]\n"
           "       kolekto --help | --version\n";
}

// On false, `options` may be partly filled. When an option is repeated, its last value wins for
// the fields; in the word lists each occurrence is kept in order.
bool parse_kolekto_options(std::span<const std::string> args, KolektoOptions& options, std::string& error) {
    std::vector<std::string> places;
    bool options_ended = false;  // after "--" every argument is a folder
    bool rate_given = false;
    bool quality_given = false;
    std::string quality;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const CliOption* option = options_ended ? nullptr : find_option(arg);
        // Handled before the unknown-option test, which would otherwise catch it. A second "--" no
        // longer gets here and counts as a folder.
        if (arg == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        if (option == nullptr) {
            // A lone "-" has size 1 and passes as a folder.
            if (!options_ended && arg.size() > 1 && arg[0] == '-') {
                error = "unbekannte Option: " + arg;
                return false;
            }
            places.push_back(arg);
            continue;
        }
        std::string value;
        if (option->takes_value) {
            if (i + 1 == args.size()) {
                error = arg + " braucht einen Wert";
                return false;
            }
            // Taken whatever it looks like: "--log --dry-run" names a log file "--dry-run" and
            // starts no dry run.
            value = args[++i];
        }
        const std::string bad_value = "Wert geht nicht: " + arg + " " + value;
        if (is_standard(*option)) {
            if (arg == "--version") {
                options.version = true;
            } else {
                options.help = true;
            }
            // Reading goes on after --help or --version, so an unknown option behind them is still
            // an error.
            continue;
        }
        switch (static_cast<KolektoOptionKind>(option->id)) {
            case KOLEKTO_OWN:
                if (arg == "--format") {
                    if (!known_format(value)) {
                        error = bad_value;
                        return false;
                    }
                    options.format = value;
                } else if (arg == "-j" || arg == "--jobs") {
                    long jobs = 0;
                    if (!read_integer(value, 1, 100000, &jobs)) {
                        error = bad_value;
                        return false;
                    }
                    options.jobs = static_cast<int>(jobs);
                } else if (arg == "--dry-run") {
                    options.dry_run = true;
                } else {
                    options.log_path = value;
                }
                break;
            case KOLEKTO_LOGIN:
                options.login_args.push_back(arg);
                options.login_args.push_back(value);
                break;
            case KOLEKTO_RAVKOR:
                // The path is kept apart from ravkor's words, and so it does not show up in the
                // fingerprint either.
                if (arg == "--laengen") {
                    options.lengths_path = value;
                } else {
                    options.ravkor_args.push_back(arg);
                    if (option->takes_value) options.ravkor_args.push_back(value);
                }
                break;
            case KOLEKTO_SONARO:
                if (!sonaro_value_valid(arg, value)) {
                    error = bad_value;
                    return false;
                }
                // Rate, fade and quality are held back from the word list and appended once at the
                // end; repeating one of them leaves a single entry.
                if (arg == "-r") {
                    options.rate = value;
                    rate_given = true;
                } else if (arg == "--ausblenden") {
                    options.fade_seconds = value;
                } else if (arg == "--qualitaet") {
                    quality = value;
                    quality_given = true;
                } else {
                    options.sonaro_args.push_back(arg);
                    if (option->takes_value) options.sonaro_args.push_back(value);
                }
                break;
        }
    }
    // Before the checks on folders and formats, so that "kolekto --help" needs no folders.
    if (options.help || options.version) return true;

    RunnerOptions runner;
    if (!ravkor_options_valid(options.ravkor_args, runner)) {
        error = "ravkor-Optionen gehen nicht:";
        for (const std::string& word : options.ravkor_args) error += " " + word;
        return false;
    }
    options.end_seconds = runner.end_seconds;
    options.end_given = runner.end_given;

    // The file format's own limits, as sonaro checks them.
    const AudioFormat& format = audio_format(options.format);
    // The general default of 44100 gives way only when the user named no rate; an explicit -r is
    // judged by rate_problem.
    if (options.format == "opus" && !rate_given) options.rate = OPUS_DEFAULT_RATE;
    // The text is either a default or has passed read_number, so strtod cannot fail here.
    if (const std::string problem = rate_problem(format, std::strtod(options.rate.c_str(), nullptr));
        !problem.empty()) {
        error = problem;
        return false;
    }
    // The other formats get no --qualitaet word unless the user gave one.
    if (!quality_given && options.format == "flac") {
        quality = std::to_string(DEFAULT_FLAC_LEVEL);
        quality_given = true;
    }
    int quality_level = 0;
    if (quality_given && !parse_quality(quality, format, quality_level)) {
        error = "Wert geht nicht: --qualitaet " + quality;
        return false;
    }
    if (places.size() != 2) {
        // With three or more folders the message names the first surplus one.
        error = places.size() < 2 ? "QUELLE und ZIEL fehlen" : "zu viele Argumente: " + places[2];
        return false;
    }
    options.source = places[0];
    options.target = places[1];
    // The settings kolekto itself chooses go after the user's, in a fixed order.
    options.sonaro_args.insert(options.sonaro_args.end(),
                               {"-r", options.rate, "--ohne-nachklang", "--ausblenden", options.fade_seconds});
    // The job takes this pair out again before rendering and uses it when it opens the audio file.
    if (quality_given) options.sonaro_args.insert(options.sonaro_args.end(), {"--qualitaet", quality});
    return true;
}

// With default settings the line is "flac | -r 44100 --ohne-nachklang --ausblenden 3 --qualitaet
// 0". The order of the words counts: the same options given in another order make a different
// line. Job count, logins and log path are left out.
std::string render_fingerprint(const KolektoOptions& options) {
    std::string line = options.format;
    for (const std::string& word : options.ravkor_args) line += " " + word;
    line += " |";
    for (const std::string& word : options.sonaro_args) line += " " + word;
    return line;
}
