// Reads a command line against a program's table of options, one argument at a time. The
// options every program shares (--help and -h, --version, and -- that ends the options) are
// recognised here once; what an option sets, every message and every exit status stay with
// the program.
#pragma once

#include <cstdio>
#include <span>
#include <string>

// Room for an option's spellings: one, or an old and a new name for the same thing.
constexpr int CLI_MAX_SPELLINGS = 2;

struct CliOption {
    const char* spellings[CLI_MAX_SPELLINGS];  // each matched as the whole argument; unused ones null
    bool takes_value;                          // the next argument, whatever it looks like
    int id;                                    // the program's own kind of option
};

enum CliKind {
    CLI_ARG_END,      // no argument left
    CLI_ARG_OPTION,   // a row of the table: `id`, and `value` when it takes one
    CLI_ARG_WORD,     // no option: a word without a leading "-", a lone "-", or anything after "--"
    CLI_ARG_UNKNOWN,  // begins with "-" but names no option (or one whose value is missing)
    CLI_ARG_HELP,     // --help or -h
    CLI_ARG_VERSION,  // --version
};

// What a program's reading of its whole command line asks for.
enum CliOutcome {
    CLI_RUN,      // the options are read: do the work
    CLI_USAGE,    // a command-line error: the program's own message and status
    CLI_HELP,     // show the usage text on standard output, status 0
    CLI_VERSION,  // show the version on standard output, status 0
};

struct CliArgument {
    CliKind kind = CLI_ARG_END;
    int id = 0;
    const char* text = nullptr;   // the argument as given
    const char* value = nullptr;  // the option's value
};

// Where the reading stands; `next` may be moved by a program that takes words by position.
struct CliReader {
    int argc = 0;
    const char* const* argv = nullptr;
    int next = 1;
    bool options_ended = false;  // a "--" was read: every later argument is a word
};

// The next argument, classified; a "--" is taken in passing and never returned.
CliArgument cli_next(CliReader& reader, std::span<const CliOption> table);

// The rows every program accepts beside its own, for its manual page and usage checks.
std::span<const CliOption> cli_standard_options();

// The package version, as the build's project() names it.
const char* project_version();

// Writes `text` to `out` and flushes it: 0, or the errno of a failed write.
int write_text(std::FILE* out, const char* text);
// "<program> <version>\n", as --version shows it.
std::string version_line(const char* program);
// Writes the version line in the same way.
int write_version(std::FILE* out, const char* program);
