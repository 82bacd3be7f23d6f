#include "machine/cia.h"

#include <algorithm>

#include "machine/memory.h"

// The two CIA 6526 timers are never stepped: each holds its counter at `ref_cycle` and
// every access computes forward from there with one division, however long ago that was.

namespace {

// Control register bits (CRA and CRB share their low bits).
constexpr uint8_t CR_START = 0x01;
constexpr uint8_t CR_ONESHOT = 0x08;
constexpr uint8_t CR_FORCE_LOAD = 0x10;   // strobe: acts on the write, never stored
constexpr uint8_t CRA_INMODE_CNT = 0x20;  // timer A counts CNT edges instead of cycles
constexpr uint8_t CRB_INMODE_MASK = 0x60;
constexpr int CRB_INMODE_SHIFT = 5;
constexpr uint8_t CRB_MODE_CYCLES = 0;
constexpr uint8_t CRB_MODE_CNT = 1;

constexpr uint8_t ICR_TIMER_A = 0x01;
constexpr uint8_t ICR_TIMER_B = 0x02;
constexpr uint8_t ICR_SOURCES = 0x1F;
constexpr uint8_t ICR_SET_CLEAR = 0x80;  // write: 1 sets the mask bits given, 0 clears them
constexpr uint8_t ICR_IRQ = 0x80;        // read: the chip's interrupt output is asserted

// A started or stopped timer reacts two cycles after the control write; a force load
// shows its first decrement in the fourth cycle after the write.
constexpr uint64_t CR_START_DELAY = 2;
constexpr uint64_t CR_STOP_DELAY = 2;
constexpr uint64_t CR_FORCE_LOAD_DELAY = 3;

// The time of day counts tenths of a second; after power-on it shows 1 o'clock.
constexpr uint64_t TOD_TENTHS_PER_SECOND = 10;
constexpr uint64_t TOD_TENTHS_PER_MINUTE = 600;
constexpr uint64_t TOD_TENTHS_PER_HOUR = 36000;
constexpr uint64_t TOD_HOUR_AT_RESET = 1;

enum CiaRegister {
    REG_PRA = 0,
    REG_PRB = 1,
    REG_DDRA = 2,
    REG_DDRB = 3,
    REG_TA_LO = 4,
    REG_TA_HI = 5,
    REG_TB_LO = 6,
    REG_TB_HI = 7,
    REG_TOD_TENTHS = 8,
    REG_TOD_SECONDS = 9,
    REG_TOD_MINUTES = 10,
    REG_TOD_HOURS = 11,
    REG_SDR = 12,
    REG_ICR = 13,
    REG_CRA = 14,
    REG_CRB = 15,
};

constexpr int TIMER_A = 0;
constexpr int TIMER_B = 1;

struct Underflows {
    uint64_t count;
    uint64_t first;  // cycle of the first one, CYCLE_NONE when count is 0
};

bool timer_a_counts_cycles(const CiaTimer& a) { return (a.control & (CR_START | CRA_INMODE_CNT)) == CR_START; }

uint8_t timer_b_mode(const CiaTimer& b) { return uint8_t((b.control & CRB_INMODE_MASK) >> CRB_INMODE_SHIFT); }

bool timer_b_counts_cycles(const CiaTimer& b) { return (b.control & CR_START) && timer_b_mode(b) == CRB_MODE_CYCLES; }

bool counts_cycles(const CiaTimer& t, int which) {
    return which == TIMER_A ? timer_a_counts_cycles(t) : timer_b_counts_cycles(t);
}

// Bits cleared when a one-shot underflow stops the timer.
uint8_t oneshot_stop_bits(int which) { return which == TIMER_A ? uint8_t(CR_START | CRA_INMODE_CNT) : CR_START; }

// Advances a timer that counts cycles to `cycle`: it underflows in ref_cycle + counter,
// reloads the latch and then underflows every latch + 1 cycles.
Underflows advance_cycle_counter(CiaTimer& t, uint64_t cycle, uint8_t stop_bits) {
    if (t.ref_cycle >= cycle) return {0, CYCLE_NONE};
    const uint64_t first = t.ref_cycle + t.counter;
    if (cycle < first) {
        t.counter = uint16_t(t.counter - (cycle - t.ref_cycle));
        t.ref_cycle = cycle;
        return {0, CYCLE_NONE};
    }
    if (t.control & CR_ONESHOT) {
        t.control &= uint8_t(~stop_bits);
        t.counter = t.latch;
        t.ref_cycle = first + 1;
        return {1, first};
    }
    const uint64_t period = uint64_t{t.latch} + 1;
    const uint64_t n = (cycle - first) / period;
    t.counter = t.latch;
    t.ref_cycle = first + n * period + 1;
    if (t.ref_cycle < cycle) {
        t.counter = uint16_t(t.latch - (cycle - t.ref_cycle));
        t.ref_cycle = cycle;
    }
    return {n + 1, first};
}

// Timer B fed by timer A underflows (modes 2 and 3).
Underflows advance_cascade(CiaTimer& b, const Underflows& a, uint16_t latch_a) {
    if (a.count <= b.counter) {
        b.counter = uint16_t(b.counter - a.count);
        return {0, CYCLE_NONE};
    }
    // Timer B underflows one cycle after the timer A underflow that finds it at zero.
    const uint64_t first = a.first + uint64_t{b.counter} * (uint64_t{latch_a} + 1) + 1;
    if (b.control & CR_ONESHOT) {
        b.control &= uint8_t(~CR_START);
        b.counter = b.latch;
        return {1, first};
    }
    const uint64_t period = uint64_t{b.latch} + 1;
    const uint64_t k = a.count - b.counter - 1;
    b.counter = uint16_t(b.latch - k % period);
    return {k / period + 1, first};
}

void raise_ref(CiaTimer& t, uint64_t cycle) { t.ref_cycle = std::max(t.ref_cycle, cycle); }

// An enabled underflow in cycle u asserts the output in cycle u + 1.
void schedule_irq(CiaState& cia, uint8_t source, uint64_t underflow) {
    if (!cia.irq_asserted && (cia.icr_mask & source))
        cia.pending_irq_cycle = std::min(cia.pending_irq_cycle, underflow + 1);
}

uint8_t bcd(uint64_t v) { return uint8_t((v / 10) * 16 + v % 10); }

uint8_t tod_read(int reg, uint64_t cycle) {
    const uint64_t t = cycle * TOD_TENTHS_PER_SECOND / machine.clock_hz;
    switch (reg) {
        case REG_TOD_TENTHS: return uint8_t(t % 10);
        case REG_TOD_SECONDS: return bcd(t / TOD_TENTHS_PER_SECOND % 60);
        case REG_TOD_MINUTES: return bcd(t / TOD_TENTHS_PER_MINUTE % 60);
        default: {
            const uint64_t h = (t / TOD_TENTHS_PER_HOUR + TOD_HOUR_AT_RESET) % 12;
            return bcd(h == 0 ? 12 : h);
        }
    }
}

CiaTimer& timer_of(CiaState& cia, int which) { return which == TIMER_A ? cia.timer_a : cia.timer_b; }

uint8_t icr_bit_of(int which) { return which == TIMER_A ? ICR_TIMER_A : ICR_TIMER_B; }

void write_latch_high(CiaTimer& t, uint8_t value) {
    t.latch = uint16_t((t.latch & 0x00FF) | (value << 8));
    if (!(t.control & CR_START)) t.counter = t.latch;
}

// The port, direction, serial and time-of-day registers do not depend on the timers.
bool read_depends_on_timers(int reg) { return (reg >= REG_TA_LO && reg <= REG_TB_HI) || reg >= REG_ICR; }

uint8_t register_read(CiaState& cia, int reg, uint64_t cycle) {
    if (read_depends_on_timers(reg)) cia_catch_up(cia, cycle);
    switch (reg) {
        case REG_PRA: return uint8_t(cia.pra | ~cia.ddra);  // input lines read 1
        case REG_PRB: return uint8_t(cia.prb | ~cia.ddrb);
        case REG_DDRA: return cia.ddra;
        case REG_DDRB: return cia.ddrb;
        case REG_TA_LO: return uint8_t(cia.timer_a.counter);
        case REG_TA_HI: return uint8_t(cia.timer_a.counter >> 8);
        case REG_TB_LO: return uint8_t(cia.timer_b.counter);
        case REG_TB_HI: return uint8_t(cia.timer_b.counter >> 8);
        case REG_TOD_TENTHS:
        case REG_TOD_SECONDS:
        case REG_TOD_MINUTES:
        case REG_TOD_HOURS: return tod_read(reg, cycle);
        case REG_SDR: return cia.sdr;
        case REG_ICR: {
            const uint8_t value = uint8_t(cia.icr_flags | (cia.irq_asserted ? ICR_IRQ : 0));
            cia.icr_flags = 0;
            cia.irq_asserted = 0;
            cia.pending_irq_cycle = CYCLE_NONE;
            cia.icr_read_cycle = cycle;
            return value;
        }
        case REG_CRA: return cia.timer_a.control;
        default: return cia.timer_b.control;
    }
}

void register_write(CiaState& cia, int reg, uint8_t value, uint64_t cycle) {
    switch (reg) {
        case REG_PRA: cia.pra = value; break;
        case REG_PRB: cia.prb = value; break;
        case REG_DDRA: cia.ddra = value; break;
        case REG_DDRB: cia.ddrb = value; break;
        case REG_TA_LO: cia.timer_a.latch = uint16_t((cia.timer_a.latch & 0xFF00) | value); break;
        case REG_TA_HI: write_latch_high(cia.timer_a, value); break;
        case REG_TB_LO: cia.timer_b.latch = uint16_t((cia.timer_b.latch & 0xFF00) | value); break;
        case REG_TB_HI: write_latch_high(cia.timer_b, value); break;
        case REG_SDR: cia.sdr = value; break;
        case REG_ICR:
            if (value & ICR_SET_CLEAR)
                cia.icr_mask |= value & ICR_SOURCES;
            else
                cia.icr_mask &= uint8_t(~(value & ICR_SOURCES));
            // A flag enabled right after an ICR read does not reach the output: the read's
            // acknowledge still holds the interrupt line in the following cycle.
            if (!cia.irq_asserted && (cia.icr_mask & cia.icr_flags & ICR_SOURCES) && cycle != cia.icr_read_cycle + 1)
                cia.pending_irq_cycle = std::min(cia.pending_irq_cycle, cycle + 1);
            break;
        case REG_CRA: cia_control_write(cia, TIMER_A, value, cycle); break;
        case REG_CRB: cia_control_write(cia, TIMER_B, value, cycle); break;
        default: break;  // the time of day cannot be set
    }
}

uint64_t vic_raster_event() {
    const VicState& vic = machine.vic;
    return (!vic.vic_irq && (vic.irq_mask & 0x01)) ? vic.raster_irq_next : CYCLE_NONE;
}

}  // namespace

void cia_reset(CiaState& cia) {
    cia = CiaState{};
    cia.timer_a.latch = cia.timer_a.counter = 0xFFFF;
    cia.timer_b.latch = cia.timer_b.counter = 0xFFFF;
    cia.pending_irq_cycle = CYCLE_NONE;
    cia.icr_read_cycle = CIA_NO_ICR_READ;
}

void cia_preset(CiaState& cia, uint16_t latch, bool start, uint8_t irq_mask) {
    cia_reset(cia);
    cia.timer_a.latch = cia.timer_a.counter = latch;
    cia.timer_a.control = start ? CR_START : 0;
    cia.icr_mask = irq_mask & ICR_SOURCES;
}

void cia_catch_up(CiaState& cia, uint64_t cycle) {
    CiaTimer& a = cia.timer_a;
    CiaTimer& b = cia.timer_b;

    Underflows under_a{0, CYCLE_NONE};
    if (timer_a_counts_cycles(a)) under_a = advance_cycle_counter(a, cycle, oneshot_stop_bits(TIMER_A));
    raise_ref(a, cycle);

    Underflows under_b{0, CYCLE_NONE};
    if (b.control & CR_START) {
        const uint8_t mode = timer_b_mode(b);
        if (mode == CRB_MODE_CYCLES)
            under_b = advance_cycle_counter(b, cycle, oneshot_stop_bits(TIMER_B));
        else if (mode != CRB_MODE_CNT)  // no CNT pulses ever arrive
            under_b = advance_cascade(b, under_a, a.latch);
    }
    raise_ref(b, cycle);

    if (under_a.count) cia.icr_flags |= ICR_TIMER_A;
    if (under_b.count) cia.icr_flags |= ICR_TIMER_B;
    if (cia.irq_asserted) return;
    if (under_a.count) schedule_irq(cia, ICR_TIMER_A, under_a.first);
    if (under_b.count) schedule_irq(cia, ICR_TIMER_B, under_b.first);
    if (cycle >= cia.pending_irq_cycle) {
        cia.irq_asserted = 1;
        cia.asserted_since = cia.pending_irq_cycle;
        cia.pending_irq_cycle = CYCLE_NONE;
    }
}

uint64_t cia_next_event(const CiaState& cia) {
    if (cia.irq_asserted) return CYCLE_NONE;
    const CiaTimer& a = cia.timer_a;
    const CiaTimer& b = cia.timer_b;
    uint64_t next = cia.pending_irq_cycle;
    if ((cia.icr_mask & ICR_TIMER_A) && timer_a_counts_cycles(a)) next = std::min(next, a.ref_cycle + a.counter + 1);
    if ((cia.icr_mask & ICR_TIMER_B) && (b.control & CR_START)) {
        const uint8_t mode = timer_b_mode(b);
        if (mode == CRB_MODE_CYCLES) {
            next = std::min(next, b.ref_cycle + b.counter + 1);
        } else if (mode != CRB_MODE_CNT && timer_a_counts_cycles(a)) {
            const uint64_t a_first = a.ref_cycle + a.counter;
            if (!(a.control & CR_ONESHOT))
                next = std::min(next, a_first + (uint64_t{a.latch} + 1) * b.counter + 2);
            else if (b.counter == 0)
                next = std::min(next, a_first + 2);
        }
    }
    return next;
}

void cia_control_write(CiaState& cia, int which_timer, uint8_t value, uint64_t cycle) {
    CiaTimer& t = timer_of(cia, which_timer);
    const bool running = t.control & CR_START;
    // Stopping takes effect two cycles after the write: the counter keeps counting (and
    // may underflow) until then and freezes at its value in cycle + 2.
    if (running && !(value & CR_START) && counts_cycles(t, which_timer) && t.ref_cycle < cycle + CR_STOP_DELAY) {
        const Underflows u = advance_cycle_counter(t, cycle + CR_STOP_DELAY, oneshot_stop_bits(which_timer));
        if (u.count) {
            cia.icr_flags |= icr_bit_of(which_timer);
            schedule_irq(cia, icr_bit_of(which_timer), u.first);
        }
    }
    if (value & CR_FORCE_LOAD) {
        t.counter = t.latch;
        t.ref_cycle = cycle + CR_FORCE_LOAD_DELAY;
    } else if ((value & CR_START) && !running) {
        t.ref_cycle = cycle + CR_START_DELAY;
    }
    t.control = value & uint8_t(~CR_FORCE_LOAD);
}

uint8_t cia_read(CiaState& cia, int reg, uint64_t cycle) {
    // Before the next event no interrupt output can change, so a read other than the ICR's
    // (which acknowledges) leaves the lines and the schedule as they are.
    if (reg != REG_ICR && cycle < machine.next_event_cycle) return register_read(cia, reg, cycle);
    cia_catch_up(cia, cycle);
    irq_lines_update();
    const uint8_t value = register_read(cia, reg, cycle);
    irq_lines_update();
    events_recompute();
    return value;
}

void cia_write(CiaState& cia, int reg, uint8_t value, uint64_t cycle) {
    cia_catch_up(cia, cycle);
    irq_lines_update();
    cia_catch_up(cia, cycle);
    register_write(cia, reg, value, cycle);
    irq_lines_update();
    events_recompute();
}

void irq_lines_update() {
    const CiaState& cia1 = machine.cia1;
    const CiaState& cia2 = machine.cia2;
    const VicState& vic = machine.vic;
    machine.irq_line = (cia1.irq_asserted || vic.vic_irq) ? 1 : 0;
    if (machine.irq_line) {
        uint64_t since = CYCLE_NONE;
        if (cia1.irq_asserted) since = cia1.asserted_since;
        if (vic.vic_irq) since = std::min(since, vic.vic_irq_since);
        machine.irq_since = since;
    }
    // NMI is edge-triggered: an output that stays asserted raises it once.
    if (cia2.irq_asserted && !machine.nmi_line_prev) {
        machine.nmi_pending = 1;
        machine.nmi_since = cia2.asserted_since;
    }
    machine.nmi_line_prev = cia2.irq_asserted;
}

void events_recompute() {
    machine.next_event_cycle =
        std::min({cia_next_event(machine.cia1), cia_next_event(machine.cia2), vic_raster_event()});
}

void events_update(uint64_t cycle) {
    if (machine.flat_memory) {
        machine.next_event_cycle = CYCLE_NONE;
        return;
    }
    cia_catch_up(machine.cia1, cycle);
    cia_catch_up(machine.cia2, cycle);
    vic_catch_up(cycle);
    irq_lines_update();
    events_recompute();
}
