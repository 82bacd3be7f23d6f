/*
 * Sorts command-line arguments into options, help or version requests, plain words and unknown
 * options, and writes text with error reporting. A caller repeats cli_next with the same reader,
 * which carries the position and whether "--" has been seen. Standard options are tried before the
 * caller's table, so a table row cannot override their spellings.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstring>

namespace {

enum StandardOption { STANDARD_HELP, STANDARD_VERSION, STANDARD_END };

constexpr CliOption STANDARD_OPTIONS[] = {
    {{"--help", "-h"}, false, STANDARD_HELP},
    {{"--version", nullptr}, false, STANDARD_VERSION},
    {{"--", nullptr}, false, STANDARD_END},
};

// The row that `arg` spells; one that takes a value counts only when a value follows.
const CliOption* find_option(std::span<const CliOption> table, const char* arg, bool value_follows) {
    for (const CliOption& option : table) {
        for (const char* spelling : option.spellings) {
            if (spelling != nullptr && std::strcmp(arg, spelling) == 0) {
                // A missing value ends the search with null, so a dashed option at the end of the
                // line is reported as unknown.
                return !option.takes_value || value_follows ? &option : nullptr;
            }
        }
    }
    return nullptr;
}

}  // namespace

CliArgument cli_next(CliReader& reader, std::span<const CliOption> table) {
    while (reader.next < reader.argc) {
        const char* arg = reader.argv[reader.next++];
        if (reader.options_ended) return {CLI_ARG_WORD, 0, arg, nullptr};
        if (const CliOption* standard = find_option(STANDARD_OPTIONS, arg, false)) {
            if (standard->id == STANDARD_END) {
                reader.options_ended = true;
                continue;
            }
            return {standard->id == STANDARD_HELP ? CLI_ARG_HELP : CLI_ARG_VERSION, 0, arg, nullptr};
        }
        if (const CliOption* option = find_option(table, arg, reader.next < reader.argc)) {
            // The next argument is taken as it stands, even when it starts with a dash or is "--".
            const char* value = option->takes_value ? reader.argv[reader.next++] : nullptr;
            return {CLI_ARG_OPTION, option->id, arg, value};
        }
        // A lone "-" and an empty argument count as words.
        const bool dashed = arg[0] == '-' && arg[1] != '\0';
        return {dashed ? CLI_ARG_UNKNOWN : CLI_ARG_WORD, 0, arg, nullptr};
    }
    return {};
}

std::span<const CliOption> cli_standard_options() { return STANDARD_OPTIONS; }

const char* project_version() { return CLI_PROJECT_VERSION; }

int write_text(std::FILE* out, const char* text) {
    // Cleared so that an old error is not reported. The flush brings out failures that buffering
    // would hide, and EIO stands in when errno stays 0.
    errno = 0;
    if (std::fputs(text, out) < 0 || std::fflush(out) != 0 || std::ferror(out)) return errno != 0 ? errno : EIO;
    return 0;
}

std::string version_line(const char* program) { return std::string(program) + " " + project_version() + "\n"; }

int write_version(std::FILE* out, const char* program) { return write_text(out, version_line(program).c_str()); }
