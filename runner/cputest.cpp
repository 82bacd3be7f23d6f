#include "runner/cputest.h"

// Placeholder until the CPU core lands.
int cputest_run(const RunnerOptions&, std::FILE*) { return 1; }
