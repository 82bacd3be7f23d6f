#pragma once
#include <string>
#include <vector>

// Runs a program through the shell with the given bytes on standard input and collects
// its exit status, standard output and standard error.
struct CommandResult {
    int status;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

CommandResult run_command(const std::string& command_line, const std::string& input = "");
// Quotes one argument for the shell.
std::string shell_quote(const std::string& arg);
// The argument vector that starts one of our built programs with `args`: in a cross build the
// emulator's words come first, so the program runs on this machine as CTest runs the tests.
std::vector<std::string> program_argv(const std::string& program, const std::vector<std::string>& args = {});
// The same as shell words, each quoted.
std::string program_command(const std::string& program, const std::vector<std::string>& args = {});
// A fresh empty directory for one test's files.
std::string make_temp_dir();
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
