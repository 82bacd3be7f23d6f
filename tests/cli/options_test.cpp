/*
 * Checks how command-line arguments are sorted into options, words, help, version and unknown
 * ones, and how text and a version line reach a stream. read_all runs the reader over a whole
 * argument list and flattens each result into one string; row builds the expected string in the
 * same layout, so a case is a plain comparison of two vectors. The write test uses the Linux
 * devices /dev/full and /dev/null to get a certain failure and a certain success.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// VALUE_OPTION is 0, the id also expected for words and unknown arguments, so an id means
// something only together with its kind.
enum TestOption { VALUE_OPTION, FLAG_OPTION, TWO_SPELLINGS };

constexpr CliOption TABLE[] = {
    {{"-v", nullptr}, true, VALUE_OPTION},
    {{"--flag", nullptr}, false, FLAG_OPTION},
    {{"--farbe", "--color"}, true, TWO_SPELLINGS},
};

// Every argument as the reader sees it: "kind:id:text:value" per argument.
std::vector<std::string> read_all(std::vector<const char*> args) {
    // The reader skips the first entry as the program name. Insert before data() is taken, since
    // growing the vector may move its storage.
    args.insert(args.begin(), "program");
    CliReader reader{static_cast<int>(args.size()), args.data()};
    std::vector<std::string> seen;
    // The position lives in reader between calls; the end marker stops the loop and is not
    // recorded.
    for (CliArgument arg = cli_next(reader, TABLE); arg.kind != CLI_ARG_END; arg = cli_next(reader, TABLE)) {
        // A null value becomes "-", because appending a null pointer to a string is undefined;
        // row's default must stay the same.
        seen.push_back(std::to_string(arg.kind) + ":" + std::to_string(arg.id) + ":" + arg.text + ":" +
                       (arg.value != nullptr ? arg.value : "-"));
    }
    return seen;
}

std::string row(CliKind kind, int id, const std::string& text, const std::string& value = "-") {
    return std::to_string(kind) + ":" + std::to_string(id) + ":" + text + ":" + value;
}

TEST(CliReader, ClassifiesEachArgument) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"-v", "3", "--flag"},
         {row(CLI_ARG_OPTION, VALUE_OPTION, "-v", "3"), row(CLI_ARG_OPTION, FLAG_OPTION, "--flag")}},
        // A value is the next argument, whatever it looks like.
        {{"-v", "--help"}, {row(CLI_ARG_OPTION, VALUE_OPTION, "-v", "--help")}},
        {{"-v", "--"}, {row(CLI_ARG_OPTION, VALUE_OPTION, "-v", "--")}},
        // Given last, an option that takes a value is unknown.
        {{"--flag", "-v"}, {row(CLI_ARG_OPTION, FLAG_OPTION, "--flag"), row(CLI_ARG_UNKNOWN, 0, "-v")}},
        {{"--farbe", "rot", "--color", "blau"},
         {row(CLI_ARG_OPTION, TWO_SPELLINGS, "--farbe", "rot"), row(CLI_ARG_OPTION, TWO_SPELLINGS, "--color", "blau")}},
        {{"--fla", "-vv", "--flag=1", "--FLAG"},
         {row(CLI_ARG_UNKNOWN, 0, "--fla"), row(CLI_ARG_UNKNOWN, 0, "-vv"), row(CLI_ARG_UNKNOWN, 0, "--flag=1"),
          row(CLI_ARG_UNKNOWN, 0, "--FLAG")}},
        {{"file", "-", ""}, {row(CLI_ARG_WORD, 0, "file"), row(CLI_ARG_WORD, 0, "-"), row(CLI_ARG_WORD, 0, "")}},
        {{"--help", "-h", "--version"},
         {row(CLI_ARG_HELP, 0, "--help"), row(CLI_ARG_HELP, 0, "-h"), row(CLI_ARG_VERSION, 0, "--version")}},
        // "--" is taken in passing; after it everything is a word, a second "--" included.
        {{"--flag", "--", "--flag", "-x", "--", "--help"},
         {row(CLI_ARG_OPTION, FLAG_OPTION, "--flag"), row(CLI_ARG_WORD, 0, "--flag"), row(CLI_ARG_WORD, 0, "-x"),
          row(CLI_ARG_WORD, 0, "--"), row(CLI_ARG_WORD, 0, "--help")}},
        {{"--"}, {}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const char* a : c.args) label += std::string(a) + " ";
        EXPECT_EQ(read_all(c.args), c.expected) << label;
    }
}

TEST(CliReader, StandardOptionsAreListedForTheManualPages) {
    std::vector<std::string> spellings;
    for (const CliOption& option : cli_standard_options()) {
        EXPECT_FALSE(option.takes_value) << option.spellings[0];
        for (const char* spelling : option.spellings) {
            // An unused second spelling is null and cannot become a std::string.
            if (spelling != nullptr) spellings.push_back(spelling);
        }
    }
    // The order is compared too, and "--" is listed although the reader never reports it as an
    // option.
    EXPECT_EQ(spellings, (std::vector<std::string>{"--help", "-h", "--version", "--"}));
}

TEST(CliWrite, VersionLineAndWriteFailures) {
    EXPECT_EQ(version_line("prog"), std::string("prog ") + PROJECT_VERSION_TEXT + "\n");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Five bytes fit the stdio buffer, so ENOSPC can only come back if write_text flushes.
    EXPECT_EQ(write_text(full, "text\n"), ENOSPC);
    // The error flag of a stream stays set until cleared; without this the next result could stem
    // from the first failure.
    std::clearerr(full);
    EXPECT_EQ(write_version(full, "prog"), ENOSPC);
    std::fclose(full);
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(write_text(null, "text\n"), 0);
    EXPECT_EQ(write_version(null, "prog"), 0);
    std::fclose(null);
}

}  // namespace
