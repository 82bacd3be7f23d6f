// The manual pages: each renders without a warning, has the usual sections, and its OPTIONS
// (and pavimo's MODES) name exactly what the program accepts, read from the program's own
// option table: an option added without documentation fails here, and so does a documented
// one that the program does not know.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "collection/options.h"
#include "imageconv/frame.h"
#include "renderer/options.h"
#include "runner/options.h"
#include "tests/support/run_command.h"

namespace {

const char* const PROGRAMS[] = {"ravkor", "sonaro", "pavimo", "kolekto"};

// Built piece by piece, here and in plain(): GCC 12 warns falsely of overruns in the string
// temporaries and replace() it inlines for ARM at higher optimisation.
std::string page_path(const std::string& program) {
    std::string path = MAN_DIR;
    path += '/';
    path += program;
    path += ".1";
    return path;
}

std::vector<std::string> page_lines(const std::string& program) {
    const std::string path = page_path(program);
    EXPECT_TRUE(file_exists(path)) << "manual page missing: " << path;
    std::istringstream text(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The arguments of a macro line as roff splits them: at blanks, a double-quoted argument kept
// whole (without its quotes). The macro name itself is not among them.
std::vector<std::string> macro_arguments(const std::string& line) {
    std::vector<std::string> arguments;
    size_t i = line.find_first_of(" \t");
    while (i != std::string::npos && i < line.size()) {
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos) break;
        size_t end = 0;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            arguments.push_back(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            if (end != std::string::npos) ++end;
        } else {
            end = line.find_first_of(" \t", i);
            arguments.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        }
        i = end;
    }
    return arguments;
}

// Roff's minus sign "\-" as the hyphen the program sees.
std::string plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
        out += text[i];
    }
    return out;
}

std::vector<std::string> section_names(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (line.rfind(".SH ", 0) == 0) {
            const std::vector<std::string> words = macro_arguments(line);
            std::string name;
            for (const std::string& word : words) name += (name.empty() ? "" : " ") + word;
            names.push_back(name);
        }
    }
    return names;
}

// The lines after ".SH name" up to the next section heading.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> body;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind(".SH ", 0) == 0) {
            if (inside) break;
            inside = section_names({line}) == std::vector<std::string>{name};
            continue;
        }
        if (inside) body.push_back(line);
    }
    return body;
}

// The text of a tag line as roff sets it: the alternating-font macros (.BI, .BR, ...) join
// their arguments, .B and .I put a blank between them.
std::string tag_text(const std::string& line) {
    const std::vector<std::string> arguments = macro_arguments(line);
    const std::string macro = line.substr(0, line.find_first_of(" \t"));
    const std::string joint = macro.size() == 3 ? "" : " ";
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : joint) + argument;
    return plain(text);
}

// One entry per spelling in each tagged paragraph (".TP" and its tag line; spellings of one
// option separated by ", "): the spelling, followed by " VALUE" when a placeholder for a
// value follows it. Sorted, for comparison.
std::vector<std::string> tagged_entries(const std::vector<std::string>& body) {
    std::vector<std::string> entries;
    for (size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] != ".TP") continue;
        const std::string text = tag_text(body[i + 1]);
        if (text.empty()) {
            entries.push_back("(untagged: " + body[i + 1] + ")");
            continue;
        }
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(", ", start);
            const std::string spelling =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const size_t blank = spelling.find(' ');
            entries.push_back(spelling.substr(0, blank) + (blank != std::string::npos ? " VALUE" : ""));
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every spelling of the program's own options and of the ones all three share.
std::vector<std::string> accepted_options(std::span<const CliOption> table) {
    std::vector<std::string> entries;
    for (std::span<const CliOption> rows : {table, cli_standard_options()}) {
        for (const CliOption& option : rows) {
            for (const char* spelling : option.spellings) {
                if (spelling != nullptr)
                    entries.push_back(std::string(spelling) + (option.takes_value ? " VALUE" : ""));
            }
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ManualPages, RenderWithoutWarnings) {
    ASSERT_EQ(run_command("command -v groff").status, 0) << "groff missing (scripts/setup.sh installs groff-base)";
    for (const char* program : PROGRAMS) {
        const CommandResult result = run_command("groff -ww -z -man -Tutf8 " + shell_quote(page_path(program)));
        EXPECT_EQ(result.status, 0) << program;
        EXPECT_EQ(result.err, "") << program;
    }
}

TEST(ManualPages, HaveTheUsualSectionsInOrder) {
    const std::vector<std::string> usual = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                            "EXIT STATUS", "EXAMPLES", "SEE ALSO"};
    for (const char* program : PROGRAMS) {
        const std::vector<std::string> lines = page_lines(program);
        std::vector<std::string> present;
        for (const std::string& name : section_names(lines)) {
            if (std::find(usual.begin(), usual.end(), name) != usual.end()) present.push_back(name);
        }
        EXPECT_EQ(present, usual) << program;
        // The one-line description that whatis and apropos read: "program \- what it does".
        const std::vector<std::string> name = section(lines, "NAME");
        ASSERT_FALSE(name.empty()) << program;
        EXPECT_EQ(name[0].rfind(std::string(program) + " \\- ", 0), 0u) << name[0];
    }
}

TEST(ManualPages, OptionsAreExactlyThoseTheProgramAccepts) {
    struct Case {
        const char* program;
        std::vector<std::string> accepted;
    };
    const Case cases[] = {
        {"ravkor", accepted_options(ravkor_option_names())},
        {"sonaro", accepted_options(sonaro_option_names())},
        {"pavimo", accepted_options(pavimo_option_names())},
        {"kolekto", accepted_options(kolekto_option_names())},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.accepted.empty()) << c.program;
        const std::vector<std::string> lines = page_lines(c.program);
        EXPECT_EQ(tagged_entries(section(lines, "OPTIONS")), c.accepted) << c.program;
        // The synopsis shows every option too.
        std::string synopsis;
        for (const std::string& line : section(lines, "SYNOPSIS")) synopsis += plain(line) + "\n";
        for (const std::string& entry : c.accepted) {
            const std::string name = entry.substr(0, entry.find(' '));
            EXPECT_NE(synopsis.find(name), std::string::npos) << c.program << " synopsis lacks " << name;
        }
    }
}

TEST(ManualPages, PavimoModesAreExactlyThoseItAccepts) {
    std::vector<std::string> accepted;
    for (const ModeName& mode : pavimo_mode_names()) accepted.push_back(mode.word);
    std::sort(accepted.begin(), accepted.end());
    ASSERT_EQ(accepted.size(), 4u);
    EXPECT_EQ(tagged_entries(section(page_lines("pavimo"), "MODES")), accepted);
}

TEST(ManualPages, TagLinesReadAsOptionAndValue) {
    struct Case {
        std::vector<std::string> body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{".TP", ".BI \\-t \" seconds\"", "text"}, {"-t VALUE"}},
        {{".TP", ".B \\-\\-pal", "text", ".TP", ".B \\-\\-ntsc"}, {"--ntsc", "--pal"}},
        {{".PP", ".B \\-\\-pal", ".IP", ".B \\-\\-s16"}, {}},  // only tagged paragraphs count
        {{".TP", ".B bmp"}, {"bmp"}},
        {{".TP", ".BR \\-h \", \" \\-\\-help"}, {"--help", "-h"}},
        {{".TP", ".BI \"\\-\\-model \" model \", \\-\\-modell \" model"}, {"--model VALUE", "--modell VALUE"}},
        {{".TP", ".B \\-\\-"}, {"--"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tagged_entries(c.body), c.expected) << c.body[1];
}

}  // namespace
