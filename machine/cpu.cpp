#include "machine/cpu.h"

// Placeholder until the CPU core lands.
CpuState cpu;
uint32_t trace_count;

int cpu_run(uint64_t) { return RUN_JAM; }
uint8_t cpu_get_status(bool) { return 0x20; }
void cpu_set_status(uint8_t) {}
