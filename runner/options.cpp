// ravkor's command line: its table of options and what each one sets. The reading itself is
// the shared one of cli/; the frame decides what an outcome means.
#include "runner/options.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr CliOption RAVKOR_OPTIONS[] = {
    {{"-s", nullptr}, true, OPTION_SONG},
    {{"-t", nullptr}, true, OPTION_END_SECONDS},
    {{"--ab", nullptr}, true, OPTION_START_SECONDS},
    {{"-o", nullptr}, true, OPTION_OUTPUT},
    {{"--laengen", nullptr}, true, OPTION_LENGTHS},
    // sonaro spells it the German way; either works in both programs.
    {{"--model", "--modell"}, true, OPTION_MODEL},
    {{"--pal", nullptr}, false, OPTION_PAL},
    {{"--ntsc", nullptr}, false, OPTION_NTSC},
    {{"--text", nullptr}, false, OPTION_TEXT},
    {{"--info", nullptr}, false, OPTION_INFO},
    {{"--stat", nullptr}, false, OPTION_STAT},
    {{"--spur", nullptr}, true, OPTION_TRACE},
    {{"--cputest", nullptr}, true, OPTION_CPUTEST},
    {{"--laden", nullptr}, true, OPTION_LOAD_ADDRESS},
    {{"--start", nullptr}, true, OPTION_START_ADDRESS},
    {{"--erfolg", nullptr}, true, OPTION_SUCCESS_ADDRESS},
    {{"--fehlerbyte", nullptr}, true, OPTION_ERROR_BYTE_ADDRESS},
};

// Only the low 16 bits of an address count.
bool parse_address(const char* text, uint16_t* address) {
    uint64_t number = 0;
    if (!parse_number(text, &number)) return false;
    *address = static_cast<uint16_t>(number & 0xFFFF);
    return true;
}

// Sets what the option sets; false when its value is not a valid one.
bool apply_option(RunnerOptionKind kind, const char* value, RunnerOptions& options) {
    uint64_t number = 0;
    switch (kind) {
        case OPTION_SONG: return parse_signed_number(value, &options.song);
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
            // A count beyond 32 bits is no count of this field: a usage error, as bad notation.
            if (!parse_number(value, &number) || number > UINT32_MAX) return false;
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

namespace {

// The notation of parse_number with the C library's reader `read` (strtoull or strtoll):
// 64 bits on every platform, so that no value is cut to the width of a long.
template <typename Number>
bool read_notation(const char* text, Number* value, Number (*read)(const char*, char**, int)) {
    const char* digits = text;
    int base = 0;
    if (text[0] == '$') {
        digits = text + 1;
        base = 16;
    }
    char* end = nullptr;
    errno = 0;
    *value = read(digits, &end, base);
    return *end == '\0';
}

}  // namespace

bool parse_number(const char* text, uint64_t* value) {
    unsigned long long number = 0;
    const bool whole = read_notation(text, &number, std::strtoull);
    *value = number;
    return whole && errno != ERANGE;
}

bool parse_signed_number(const char* text, int64_t* value) {
    long long number = 0;
    const bool whole = read_notation(text, &number, std::strtoll);
    *value = number;
    return whole;
}

bool parse_seconds(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    return *value >= 0.0 && *value <= MAX_SECONDS;  // false for NaN as well
}

std::span<const CliOption> ravkor_option_names() { return RAVKOR_OPTIONS; }

CliOutcome parse_options(int argc, const char* const* argv, RunnerOptions& options) {
    if (argc < 2) return CLI_USAGE;
    CliReader reader{argc, argv};
    for (CliArgument arg = cli_next(reader, RAVKOR_OPTIONS); arg.kind != CLI_ARG_END;
         arg = cli_next(reader, RAVKOR_OPTIONS)) {
        switch (arg.kind) {
            case CLI_ARG_HELP: return CLI_HELP;
            case CLI_ARG_VERSION: return CLI_VERSION;
            case CLI_ARG_OPTION:
                if (!apply_option(static_cast<RunnerOptionKind>(arg.id), arg.value, options)) return CLI_USAGE;
                break;
            case CLI_ARG_WORD:
                if (options.has_tune_path) return CLI_USAGE;
                options.tune_path = arg.text;
                options.has_tune_path = true;
                break;
            case CLI_ARG_UNKNOWN:
            case CLI_ARG_END: return CLI_USAGE;
        }
    }
    return CLI_RUN;
}
