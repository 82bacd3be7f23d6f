#pragma once
#include <cstdint>

// One 16-bit timer of a CIA 6526, evaluated lazily: `counter` holds at `ref_cycle`.
struct CiaTimer {
    uint16_t latch;
    uint16_t counter;
    uint64_t ref_cycle;
    uint8_t control;  // CRA/CRB as stored; the force-load bit is never stored
};

struct CiaState {
    CiaTimer timer_a;
    CiaTimer timer_b;
    uint8_t icr_flags;  // bit 0 timer A, bit 1 timer B
    uint8_t icr_mask;   // bits 0-4
    uint8_t pra, prb, ddra, ddrb, sdr;
    uint8_t irq_asserted;
    uint64_t asserted_since;
    uint64_t pending_irq_cycle;  // CYCLE_NONE when nothing is pending
    uint64_t icr_read_cycle;     // CIA_NO_ICR_READ before the first ICR read
};

// "No ICR read yet": all ones minus one, so that no real write cycle equals it plus one.
constexpr uint64_t CIA_NO_ICR_READ = ~uint64_t{0} - 1;

// Reset state: latches and counters $FFFF, everything else zero, nothing pending.
void cia_reset(CiaState& cia);
void cia_catch_up(CiaState& cia, uint64_t cycle);
uint64_t cia_next_event(const CiaState& cia);
uint8_t cia_read(CiaState& cia, int reg, uint64_t cycle);
void cia_write(CiaState& cia, int reg, uint8_t value, uint64_t cycle);
void cia_control_write(CiaState& cia, int which_timer, uint8_t value, uint64_t cycle);
void cia_preset(CiaState& cia, uint16_t latch, bool start, uint8_t irq_mask);

// Machine-wide interrupt lines and event scheduling.
void events_update(uint64_t cycle);
void irq_lines_update();
void events_recompute();
