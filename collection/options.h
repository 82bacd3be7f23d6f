#pragma once
// kolekto's command line: its own options, the ravkor and sonaro options it hands on by their
// own names, and the checks that run before any work starts. Planning and rendering are left
// to plan.h and job.h.

#include <span>
#include <string>
#include <vector>

#include "cli/options.h"

// Seconds faded out at the end of every song unless --ausblenden says otherwise: long enough
// that a song cut at its database length does not stop mid-note, short enough not to touch
// the music of all but the shortest jingles.
constexpr const char* DEFAULT_FADE_SECONDS = "3";
constexpr const char* DEFAULT_FORMAT = "flac";
// FLAC's compression level unless --qualitaet says otherwise: the fastest. In a collection run
// the encoder takes about a seventh of all processor time at this level and a fifth at level 5
// (sonaro's default), whose files are about a quarter smaller.
constexpr int DEFAULT_FLAC_LEVEL = 0;
// The sample rate of the files unless -r says otherwise.
constexpr const char* DEFAULT_RATE = "44100";

enum KolektoExit {
    KOLEKTO_DONE = 0,          // every song is there (rendered now or before) or a BASIC tune
    KOLEKTO_INCOMPLETE = 1,    // a tune or song failed, a host was unreachable
    KOLEKTO_USAGE = 2,         // the command line is wrong; nothing was done
    KOLEKTO_INTERRUPTED = 130  // stopped by a signal; what was finished stays
};

enum KolektoOptionKind {
    KOLEKTO_OWN,     // read by kolekto itself
    KOLEKTO_LOGIN,   // handed to GNU parallel
    KOLEKTO_RAVKOR,  // handed to ravkor's run of the song
    KOLEKTO_SONARO,  // handed to sonaro's rendering of the song
};

// Every option that kolekto accepts beside the shared --help, -h and --version; the `id` of
// each row is its KolektoOptionKind.
std::span<const CliOption> kolekto_option_names();

struct KolektoOptions {
    std::string source;
    std::string target;
    std::string format = DEFAULT_FORMAT;
    int jobs = 0;  // 0: GNU parallel's default, one job per core
    bool dry_run = false;
    bool help = false;
    bool version = false;
    std::string log_path;
    std::string lengths_path;              // --laengen, else the environment's database
    std::vector<std::string> login_args;   // --sshlogin/--sshloginfile pairs, in order
    std::vector<std::string> ravkor_args;  // without --laengen: the planning reads the database
    std::vector<std::string> sonaro_args;  // including the fade and, when given, the quality
    std::string fade_seconds = DEFAULT_FADE_SECONDS;
    std::string rate = DEFAULT_RATE;
    double end_seconds = 0.0;  // ravkor's -t, or its default when not given
    bool end_given = false;
};

// Reads the arguments (without the program name). False with `error` set (a German message
// naming the argument) when an option is unknown, lacks its value, has a value that the
// program it goes to would refuse, or QUELLE and ZIEL are not both there.
bool parse_kolekto_options(std::span<const std::string> args, KolektoOptions& options, std::string& error);

// The options that decide how a file sounds and what it holds, as one line: two runs with the
// same line render the same bytes for a song of the same length.
std::string render_fingerprint(const KolektoOptions& options);

const char* kolekto_usage();
