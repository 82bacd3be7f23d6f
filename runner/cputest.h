#pragma once
#include <cstdio>

#include "runner/options.h"

// CPU test mode: loads the opened test binary into flat memory (and closes the file), runs it and prints the
// report on standard output. Returns the exit status (0 every requested check passed, 1 not).
int cputest_run(const RunnerOptions& options, std::FILE* file);
