#pragma once
#include <cstdint>

// What the program driving the CPU decides when the PC reaches its trap address.
enum TrapAction {
    TRAP_RUN,     // run the byte there as any other
    TRAP_RETURN,  // leave the run with RUN_RETURNED, no cycle spent
    TRAP_IDLE,    // wait for an interrupt without bus access
};
constexpr uint32_t NO_TRAP = 0x10000;  // beyond the address space

// The narrow hook through which a driver takes part in a run; the CPU knows nothing of its
// protocol. Both callbacks run at an instruction boundary, seldom: at the trap address, and when
// an IRQ is about to be taken.
struct CpuHooks {
    uint32_t trap_pc = NO_TRAP;
    TrapAction (*at_trap)() = nullptr;
    // True: the driver serves this IRQ itself; the run leaves with RUN_DRIVER_IRQ before the
    // interrupt's entry sequence.
    bool (*serves_irq)() = nullptr;
};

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
    CpuHooks hooks;
};

enum RunResult { RUN_LIMIT = 0, RUN_JAM = 1, RUN_RETURNED = 2, RUN_DRIVER_IRQ = 3 };

extern CpuState cpu;
// Trace lines still to print (set from the command line, counted down per line).
extern uint32_t trace_count;

// Registers, flags and cycle counter to zero, no hooks.
void cpu_reset();
int cpu_run(uint64_t limit);
// Runs as cpu_run does, one instruction at a time as the CPU test sees it: adds every instruction
// (and interrupt entry) to *steps and stops, with RUN_LIMIT, after one that leaves the PC where it
// began, instead of skipping through such a loop. A jammed instruction is not counted.
int cpu_run_steps(uint64_t limit, uint64_t* steps);
uint8_t cpu_get_status(bool with_break);
void cpu_set_status(uint8_t p);
