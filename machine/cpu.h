#pragma once
#include <cstdint>

struct CpuState {
    uint16_t pc;
    uint8_t a, x, y;
    uint8_t s;
    uint8_t n_value;                         // N is bit 7
    uint8_t z_value;                         // Z is set when this is zero
    uint8_t flag_c, flag_v, flag_d, flag_i;  // 0 or 1
    uint8_t poll_i;                          // I as the IRQ poll sees it at the next boundary
    uint64_t cycle;                          // number of the next bus cycle
    uint32_t jammed;
    uint64_t run_limit;
};

enum RunResult { RUN_LIMIT = 0, RUN_JAM = 1, RUN_RETURNED = 2, RUN_KERNAL_IRQ = 3 };

extern CpuState cpu;
// Trace lines still to print (set from the command line, counted down per line).
extern uint32_t trace_count;

int cpu_run(uint64_t limit);
// Runs as cpu_run does, one instruction at a time as the CPU test sees it: adds every instruction
// (and interrupt entry) to *steps and stops, with RUN_LIMIT, after one that leaves the PC where it
// began, instead of skipping through such a loop. A jammed instruction is not counted.
int cpu_run_steps(uint64_t limit, uint64_t* steps);
uint8_t cpu_get_status(bool with_break);
void cpu_set_status(uint8_t p);
