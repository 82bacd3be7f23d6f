#pragma once
#include <cstdint>

#include "runner/options.h"

// Reads a number the way the command line writes them: "$" hexadecimal, else strtoul with the
// base from the prefix. Returns false unless the whole argument is used.
bool parse_number(const char* text, unsigned long* value);
// Reads seconds for -t and --ab: a whole decimal number within 0 to 1000000.
bool parse_seconds(const char* text, double* value);
// Fills options from the arguments; returns false on a command-line error.
bool parse_options(int argc, char** argv, RunnerOptions& options);
// The whole program: returns the exit status (some failures end the process directly).
int ravkor_main(int argc, char** argv);
