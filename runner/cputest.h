#pragma once
#include <cstdio>

#include "runner/options.h"

// How a CPU test run ended.
enum CpuTestResult {
    CPUTEST_PASSED = 0,    // every requested check passed
    CPUTEST_FAILED = 1,    // a requested check failed
    CPUTEST_READ_FAILED,   // the test binary could not be read: nothing was run
    CPUTEST_WRITE_FAILED,  // the report did not reach standard output
};

// CPU test mode: loads the opened test binary into flat memory (and closes the file), runs it and prints the
// report on standard output. On a read or write failure `*error` is the system's error number.
CpuTestResult cputest_run(const RunnerOptions& options, std::FILE* file, int* error = nullptr);
