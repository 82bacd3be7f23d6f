/*
 * Helpers that let tests run a program through the shell and work with files. A command line is
 * built by quoting each word of the argument vector, then run with its three standard streams
 * redirected to files in a fresh directory. Those files are read back into the result and removed.
 */
#include "tests/support/run_command.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// mkdtemp replaces the X characters in place, so the pattern must be a writable array.
std::string make_temp_dir() {
    char pattern[] = "/tmp/c64werkzeug-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'. An empty argument becomes '' and remains
// a word.
std::string shell_quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> program_argv(const std::string& program, const std::vector<std::string>& args) {
    // PROGRAM_EMULATOR holds the emulator's words separated by spaces; empty in a native build.
    std::vector<std::string> argv;
    std::istringstream emulator(PROGRAM_EMULATOR);
    for (std::string word; emulator >> word;) argv.push_back(word);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string program_command(const std::string& program, const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& word : program_argv(program, args)) {
        if (!command.empty()) command += ' ';
        command += shell_quote(word);
    }
    return command;
}

// The command line reaches the shell unchanged, so callers must quote its words first.
CommandResult run_command(const std::string& command_line, const std::string& input) {
    std::string dir = make_temp_dir();
    std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
    {
        // The inner block closes the stream, so the input is completely written before the command
        // opens it.
        std::ofstream in(in_path, std::ios::binary);
        in << input;
    }
    std::string full = command_line + " <" + in_path + " >" + out_path + " 2>" + err_path;
    int raw = std::system(full.c_str());
    CommandResult result{};
    if (WIFEXITED(raw)) {
        result.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        result.status = 128 + WTERMSIG(raw);
    } else {
        result.status = -1;
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    // The directory goes last because remove fails while it still holds files.
    std::remove(dir.c_str());
    return result;
}
