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
// A fresh empty directory for one test's files.
std::string make_temp_dir();
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
