/*
 * Drives the CIA functions directly with explicit cycle numbers, without a CPU, and checks
 * counters, flags, interrupt lines and the scheduled next event. The chips and lines live in the
 * global machine, so each test resets it first, directly or through a helper that starts a timer.
 * Registers are then written and read at chosen cycles, and events_update moves time forward
 * between them. Most expectations follow from two delays: a started timer begins counting two
 * cycles after the write, and the interrupt line rises one cycle after the underflow.
 */
#include <gtest/gtest.h>

#include <vector>

#include "machine/cia.h"
#include "machine/memory.h"

namespace {

// Register numbers as cia_read and cia_write take them. TOD_TENTHS is the first of four
// consecutive clock registers, 8 to 11.
constexpr int PRA = 0, DDRA = 2, TA_LO = 4, TA_HI = 5, TB_LO = 6, TB_HI = 7, TOD_TENTHS = 8, SDR = 12, ICR = 13,
              CRA = 14, CRB = 15;

struct Write {
    uint64_t cycle;
    int reg;
    uint8_t value;
};

// Writes are made in list order and not sorted by cycle, so a list has to be in the order the chip
// should see.
void write_all(CiaState& cia, const std::vector<Write>& writes) {
    for (const Write& w : writes) cia_write(cia, w.reg, w.value, w.cycle);
}

// Both halves are read in the same cycle, so the low byte cannot borrow from the high byte between
// the reads.
uint16_t counter_a(CiaState& cia, uint64_t cycle) {
    return uint16_t(cia_read(cia, TA_LO, cycle) | cia_read(cia, TA_HI, cycle) << 8);
}

uint16_t counter_b(CiaState& cia, uint64_t cycle) {
    return uint16_t(cia_read(cia, TB_LO, cycle) | cia_read(cia, TB_HI, cycle) << 8);
}

// Timer A of CIA 1 stopped with latch 100, its interrupt enabled, started in cycle 1000:
// it underflows in 1102 and then every 101 cycles.
void start_timer_a_100() {
    machine_reset(false, false);
    // The high byte write loads the stopped counter from the latch. In the ICR value bit 7 means
    // set and bit 0 selects timer A. Counting starts at 1002, so the underflow comes at 1002 + 100
    // = 1102, and the reload cycle makes the period 101.
    write_all(machine.cia1, {{10, TA_LO, 100}, {11, TA_HI, 0}, {12, ICR, 0x81}, {1000, CRA, 0x01}});
}

TEST(CiaTimer, ContinuousCounterValues) {
    // A whole number of periods after the first underflow, so this is an underflow cycle itself.
    // From one cycle after an underflow the counter reads 101 - n after n cycles, which gives 51
    // at far + 50.
    const uint64_t far = 1102 + 1'000'000'000ull * 101;
    const struct {
        uint64_t cycle;
        uint16_t expected;
    } cases[] = {
        {1001, 100},                                          // start delay: counting begins two cycles after the write
        {1002, 100}, {1003, 99},     {1101, 1}, {1102, 100},  // the underflow cycle reads the reloaded latch
        {1103, 100}, {1104, 99},     {1202, 1}, {1203, 100},
        {far, 100},  {far + 50, 51},  // a billion periods later, in one step
    };
    for (const auto& c : cases) {
        // Starting afresh for each row makes every read a single jump from cycle 1000, not a short
        // step from the row before.
        start_timer_a_100();
        EXPECT_EQ(counter_a(machine.cia1, c.cycle), c.expected) << "cycle " << c.cycle;
    }
}

TEST(CiaTimer, UnderflowAssertsIrqOneCycleLater) {
    start_timer_a_100();
    EXPECT_EQ(machine.next_event_cycle, 1103u);
    events_update(1102);
    EXPECT_EQ(machine.irq_line, 0);
    events_update(1103);
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, 1103u);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);  // nothing further until acknowledged

    // After the acknowledge the next underflow (1203) asserts again in 1204.
    EXPECT_EQ(cia_read(machine.cia1, ICR, 1150), 0x81);
    EXPECT_EQ(machine.irq_line, 0);
    EXPECT_EQ(machine.next_event_cycle, 1204u);
    // The update comes late, yet irq_since must name the cycle in which the line rose, not the one
    // in which that was noticed.
    events_update(1300);
    EXPECT_EQ(machine.irq_since, 1204u);
}

TEST(CiaTimer, ReadsBeforeTheNextEventChangeNeitherLinesNorSchedule) {
    start_timer_a_100();
    // Up to the underflow cycle itself a read sees the counter but asserts nothing early.
    for (const uint64_t cycle : {1050u, 1101u, 1102u}) {
        // ICR is left out because reading it acknowledges the interrupt, which would change the
        // schedule.
        for (const int reg : {PRA, TA_LO, TA_HI, CRA, SDR}) cia_read(machine.cia1, reg, cycle);
        EXPECT_EQ(machine.irq_line, 0) << cycle;
        EXPECT_EQ(machine.next_event_cycle, 1103u) << cycle;
    }
    EXPECT_EQ(counter_a(machine.cia1, 1102), 100);
    // A read in the cycle of the event brings the line up, as the event update would.
    EXPECT_EQ(cia_read(machine.cia1, PRA, 1103), 0xFF);
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, 1103u);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);
}

TEST(CiaTimer, OneShotUnderflowsOnceAndStops) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 10}, {1, TA_HI, 0}, {2, CRA, 0x09}});  // underflow at 4 + 10
    EXPECT_EQ(counter_a(machine.cia1, 13), 1);
    EXPECT_EQ(counter_a(machine.cia1, 14), 10);
    // The one-shot underflow has cleared the start bit; only the one-shot mode bit remains.
    EXPECT_EQ(cia_read(machine.cia1, CRA, 15), 0x08);
    EXPECT_EQ(counter_a(machine.cia1, 5000), 10);
    EXPECT_EQ(cia_read(machine.cia1, ICR, 5001), 0x01);  // flag only: interrupt not enabled
    EXPECT_EQ(cia_read(machine.cia1, ICR, 5002), 0x00);
}

TEST(CiaTimer, StopTakesEffectTwoCyclesAfterTheWrite) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 0xE8}, {1, TA_HI, 0x03}, {2, CRA, 0x01}});  // 1000, counting from 4
    cia_write(machine.cia1, CRA, 0x00, 100);
    // The write at 100 stops the counter at 102. It has counted since 4, so 98 steps are gone
    // however late it is read.
    EXPECT_EQ(counter_a(machine.cia1, 5000), 1000 - 98);
    EXPECT_EQ(cia_read(machine.cia1, CRA, 5001), 0x00);
}

TEST(CiaTimer, UnderflowInsideTheStopDelayStillCounts) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 10}, {1, TA_HI, 0}, {2, ICR, 0x81}, {3, CRA, 0x01}});  // underflow at 15
    cia_write(machine.cia1, CRA, 0x00, 14);
    // No call has gone beyond cycle 14, yet the flag of the underflow at 15 is set: the stop write
    // itself accounts for the two cycles the timer still runs.
    EXPECT_EQ(machine.cia1.icr_flags, 0x01);
    EXPECT_EQ(machine.next_event_cycle, 16u);
    EXPECT_EQ(counter_a(machine.cia1, 900), 10);  // reloaded at 15, frozen at 16
    EXPECT_EQ(machine.irq_since, 16u);
}

TEST(CiaTimer, ForceLoadRestartsFromTheLatch) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 0xE8}, {1, TA_HI, 0x03}, {2, CRA, 0x01}});
    cia_write(machine.cia1, TA_LO, 50, 100);  // latch now $0332 = 818, counter unaffected
    EXPECT_EQ(counter_a(machine.cia1, 150), 1000 - 146);
    // Bit 4 loads the latch. The counter shows 818 up to cycle 203 and then counts down, so the
    // next underflow is at 203 + 818 = 1021.
    cia_write(machine.cia1, CRA, 0x11, 200);
    const struct {
        uint64_t cycle;
        uint16_t expected;
    } cases[] = {{200, 818}, {203, 818}, {204, 817}, {1020, 1}, {1021, 818}};
    // One machine serves all rows, so they must stay in ascending cycle order.
    for (const auto& c : cases) EXPECT_EQ(counter_a(machine.cia1, c.cycle), c.expected) << "cycle " << c.cycle;
    EXPECT_EQ(cia_read(machine.cia1, CRA, 1030), 0x01);  // the load strobe is not stored
}

TEST(CiaTimer, LatchHighWriteLoadsOnlyAStoppedCounter) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 0x34}, {1, TA_HI, 0x12}});
    EXPECT_EQ(counter_a(machine.cia1, 2), 0x1234);
    write_all(machine.cia1, {{3, CRA, 0x01}, {10, TA_LO, 0x00}, {11, TA_HI, 0x20}});
    // The timer has counted since cycle 5, so 7 steps are gone by 12. The writes at 10 and 11
    // reached only the latch, because the timer was running.
    EXPECT_EQ(counter_a(machine.cia1, 12), 0x1234 - 7);
}

// Timer A period 10 (first underflow 13), timer B counting its underflows.
void cascade(uint8_t crb, uint16_t b_latch) {
    // Timer B starts before timer A so that it counts the first underflow. Only B's interrupt is
    // enabled, so A's underflows raise no line of their own. A counts from 4 and underflows at 4 +
    // 9 = 13.
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TA_LO, 9},
                             {0, TA_HI, 0},
                             {0, TB_LO, uint8_t(b_latch)},
                             {0, TB_HI, uint8_t(b_latch >> 8)},
                             {1, ICR, 0x82},
                             {1, CRB, crb},
                             {2, CRA, 0x01}});
}

TEST(CiaTimer, TimerBCountsTimerAUnderflows) {
    for (uint8_t crb : {0x41, 0x61}) {  // mode 3 behaves as mode 2: CNT reads high
        cascade(crb, 2);
        // A underflows at 13, 23, 33; B underflows one cycle after the third.
        EXPECT_EQ(machine.next_event_cycle, 35u);
        // With latch 2, B goes to 1 at 13 and to 0 at 23, and runs out at 33. Its flag and reload
        // already show after this update, while the line must stay low until 35.
        events_update(33);
        EXPECT_EQ(machine.cia1.icr_flags, 0x03);
        EXPECT_EQ(counter_b(machine.cia1, 33), 2);
        events_update(34);
        EXPECT_EQ(machine.irq_line, 0);
        events_update(35);
        EXPECT_EQ(machine.irq_line, 1);
        EXPECT_EQ(machine.irq_since, 35u);
    }
}

TEST(CiaTimer, TimerBCascadeOverManyUnderflows) {
    const struct {
        uint64_t a_underflows;
        uint16_t expected;
    } cases[] = {{1, 1}, {2, 0}, {3, 2}, {101, 0}, {102, 2}, {3'000'001, 1}};
    for (const auto& c : cases) {
        cascade(0x41, 2);
        // The n-th underflow of A is at 13 + (n - 1) x 10. Latch 2 makes B repeat every three
        // underflows as 1, 0, 2, so 101, which leaves remainder 2, gives 0, and 3000001, which
        // leaves 1, gives 1.
        EXPECT_EQ(counter_b(machine.cia1, 13 + (c.a_underflows - 1) * 10), c.expected) << c.a_underflows;
    }
}

TEST(CiaTimer, TimerBOneShotCascadeStops) {
    cascade(0x49, 1);
    events_update(1000);
    EXPECT_EQ(machine.irq_since, 25u);  // second A underflow at 23
    // B has cleared its own start bit and stays at the reloaded latch, though A goes on
    // underflowing.
    EXPECT_EQ(cia_read(machine.cia1, CRB, 1001), 0x48);
    EXPECT_EQ(counter_b(machine.cia1, 1002), 1);
}

TEST(CiaTimer, TimerBCyclesModeAndCntMode) {
    machine_reset(false, false);
    write_all(machine.cia1, {{0, TB_LO, 20}, {0, TB_HI, 0}, {0, ICR, 0x82}, {0, CRB, 0x01}});
    // Started at 0, B counts plain cycles from 2, underflows at 22 and raises the line at 23.
    EXPECT_EQ(machine.next_event_cycle, 23u);
    events_update(23);
    EXPECT_EQ(machine.irq_since, 23u);

    machine_reset(false, false);
    write_all(machine.cia1, {{0, TB_LO, 20}, {0, TB_HI, 0}, {0, ICR, 0x82}, {0, CRB, 0x21}, {1, CRA, 0x01}});
    events_update(1'000'000);  // no CNT pulses arrive, and timer A does not feed mode 1
    EXPECT_EQ(machine.cia1.icr_flags & 0x02, 0);
    EXPECT_EQ(counter_b(machine.cia1, 1'000'001), 20);
    // Timer A is running, but its interrupt is not enabled, so there is nothing to schedule.
    EXPECT_EQ(cia_next_event(machine.cia1), CYCLE_NONE);
}

TEST(CiaIcr, ReadValuesAndAcknowledge) {
    start_timer_a_100();
    // Nine underflows, from 1102 to 1910, leave one flag bit. The first read clears it, and as the
    // next underflow is not due before 2011, the read at 2001 gives zero.
    events_update(2000);
    EXPECT_EQ(cia_read(machine.cia1, ICR, 2000), 0x81);
    EXPECT_EQ(cia_read(machine.cia1, ICR, 2001), 0x00);

    machine_reset(false, false);
    write_all(machine.cia1, {{10, TA_LO, 100}, {11, TA_HI, 0}, {1000, CRA, 0x01}});
    EXPECT_EQ(cia_read(machine.cia1, ICR, 2000), 0x01);
    EXPECT_EQ(cia_read(machine.cia1, ICR, 2001), 0x00);
    EXPECT_EQ(machine.irq_line, 0);
}

TEST(CiaIcr, ReadInTheUnderflowCycleSwallowsTheInterrupt) {
    start_timer_a_100();
    // Bit 7 is still clear because the line would rise only in 1103. The read takes the flag away
    // first, so that assertion never happens.
    EXPECT_EQ(cia_read(machine.cia1, ICR, 1102), 0x01);
    events_update(1103);
    EXPECT_EQ(machine.irq_line, 0);
    EXPECT_EQ(machine.next_event_cycle, 1204u);  // the next underflow works again
}

TEST(CiaIcr, EnablingASetFlagAssertsOneCycleLater) {
    const struct {
        uint64_t read_cycle;  // last ICR read, before the underflow in 1102
        uint64_t enable_cycle;
        bool asserts;
    } cases[] = {
        {500, 1200, true},
        {1101, 1102, false},  // one cycle after an ICR read the enable has no effect
        {1101, 1103, true},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        write_all(machine.cia1, {{10, TA_LO, 100}, {11, TA_HI, 0}, {1000, CRA, 0x01}});
        // Both read cycles lie before the underflow, so the read does not clear its flag; what
        // matters is the distance between the read and the enable.
        cia_read(machine.cia1, ICR, c.read_cycle);
        cia_write(machine.cia1, ICR, 0x81, c.enable_cycle);
        EXPECT_EQ(machine.irq_line, 0);
        events_update(c.enable_cycle + 1);
        EXPECT_EQ(machine.irq_line, c.asserts ? 1 : 0) << c.enable_cycle;
        if (c.asserts) {
            EXPECT_EQ(machine.irq_since, c.enable_cycle + 1);
        }
    }
}

TEST(CiaIcr, MaskWriteSetsAndClearsBits) {
    machine_reset(false, false);
    cia_write(machine.cia1, ICR, 0x83, 0);
    // Without bit 7 the written ones clear mask bits, so 0x03 becomes 0x02. The next write sets
    // all five source bits, and the upper bits of 0xFF are not kept.
    cia_write(machine.cia1, ICR, 0x01, 1);
    EXPECT_EQ(machine.cia1.icr_mask, 0x02);
    cia_write(machine.cia1, ICR, 0xFF, 2);
    EXPECT_EQ(machine.cia1.icr_mask, 0x1F);
}

TEST(CiaNmi, Cia2RaisesOneNmiPerAssertion) {
    machine_reset(false, false);
    write_all(machine.cia2,
              {{0, TA_LO, 100}, {0, TA_HI, 0}, {0, ICR, 0x81}, {0, CRA, 0x01}});  // underflows 102, 203, ...
    events_update(103);
    EXPECT_EQ(machine.nmi_pending, 1);
    EXPECT_EQ(machine.nmi_since, 103u);
    EXPECT_EQ(machine.irq_line, 0);
    machine.nmi_pending = 0;  // the CPU takes it
    events_update(1000);
    EXPECT_EQ(machine.nmi_pending, 0);  // still asserted: no new edge
    // NMI reacts to an edge, so the line has to be released by this read before the underflow at
    // 1011 can count as a new one.
    EXPECT_EQ(cia_read(machine.cia2, ICR, 1000), 0x81);
    events_update(1011);
    EXPECT_EQ(machine.nmi_pending, 0);
    events_update(1012);
    EXPECT_EQ(machine.nmi_pending, 1);
    EXPECT_EQ(machine.nmi_since, 1012u);  // underflow at 1011
}

TEST(CiaIrqLine, EarlierOfCia1AndVic) {
    start_timer_a_100();
    // The VIC's request is set by hand, so two sources hold the line. It dates from the earlier
    // one, 1103, until the CIA is acknowledged, and then from the VIC's 1200.
    machine.vic.vic_irq = 1;
    machine.vic.vic_irq_since = 1200;
    events_update(1500);
    EXPECT_EQ(machine.irq_since, 1103u);
    cia_read(machine.cia1, ICR, 1500);
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, 1200u);
    machine.vic.vic_irq = 0;
    // The field was changed directly, so the combined line has to be worked out again explicitly.
    irq_lines_update();
    EXPECT_EQ(machine.irq_line, 0);
    EXPECT_EQ(machine.irq_since, 1200u);  // kept while the line is low
}

// The expected bytes are tenths, seconds, minutes and hours in BCD. The clock starts at one
// o'clock: 615 tenths are 1 minute 1.5 seconds, nine hours later it reads 0x10, and after twelve
// hours it is back at 1.
TEST(CiaTod, ReadsTimeSincePowerOn) {
    const struct {
        bool ntsc;
        uint64_t tenths;
        uint8_t expected[4];
    } cases[] = {
        {false, 0, {0x00, 0x00, 0x00, 0x01}},
        {false, 5, {0x05, 0x00, 0x00, 0x01}},
        {true, 5, {0x05, 0x00, 0x00, 0x01}},
        {false, 615, {0x05, 0x01, 0x01, 0x01}},
        {false, 36000 * 8 + 10 * 59 * 60 + 599, {0x09, 0x59, 0x59, 0x09}},
        {false, 36000 * 9, {0x00, 0x00, 0x00, 0x10}},
        {false, 36000 * 11, {0x00, 0x00, 0x00, 0x12}},
        {false, 36000 * 12, {0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        machine_reset(c.ntsc, false);
        // Rounds up to the first cycle in which the tenth is complete; rounding down could land
        // one cycle before it and read the previous tenth.
        const uint64_t cycle = (c.tenths * machine.clock_hz + 9) / 10;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(cia_read(machine.cia1, TOD_TENTHS + i, cycle), c.expected[i]) << c.tenths << " reg " << 8 + i;
        cia_write(machine.cia1, TOD_TENTHS, 0x55, cycle);  // cannot be set
        EXPECT_EQ(cia_read(machine.cia1, TOD_TENTHS, cycle), c.expected[0]);
    }
}

// A port read gives the latch on output lines and 1 on input lines, so direction 0x0F with latch
// 0x05 reads 0xF5. The control values leave out the start and load bits, so they read back
// unchanged.
TEST(CiaRegisters, PortsAndPlainRegisters) {
    const struct {
        int reg;
        uint8_t value;
        int read_reg;
        uint8_t expected;
    } cases[] = {
        {DDRA, 0x0F, PRA, 0xF0},  // inputs read 1, outputs the (zero) latch
        {PRA, 0x05, PRA, 0xFF},   // all lines inputs after reset
        {DDRA, 0x3C, DDRA, 0x3C}, {SDR, 0xA5, SDR, 0xA5}, {CRA, 0x48, CRA, 0x48}, {CRB, 0x60, CRB, 0x60},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        cia_write(machine.cia1, c.reg, c.value, 5);
        EXPECT_EQ(cia_read(machine.cia1, c.read_reg, 6), c.expected) << "reg " << c.reg;
    }
    machine_reset(false, false);
    write_all(machine.cia2, {{0, DDRA, 0x0F}, {0, PRA, 0x05}});
    EXPECT_EQ(cia_read(machine.cia2, PRA, 1), 0xF5);
}

TEST(CiaPreset, PlayTimerRunsFromCycleZero) {
    machine_reset(false, false);
    cia_preset(machine.cia1, 0x4025, true, 0x81);
    // The counter starts 36 below the latch, so the first underflow is at 0x4025 - 36 with no
    // start delay, and later ones follow every 0x4026 cycles. The update at cycle 0 brings the
    // schedule in line with the changed counter.
    machine.cia1.timer_a.counter = 0x4025 - 36;
    events_update(0);
    EXPECT_EQ(machine.next_event_cycle, 0x4025u - 36 + 1);
    EXPECT_EQ(machine.cia1.icr_mask, 0x01);
    EXPECT_EQ(cia_read(machine.cia1, CRB, 0), 0x00);
    EXPECT_EQ(counter_b(machine.cia1, 0), 0xFFFF);
    // This is when the second underflow would assert. The first was not acknowledged, so the line
    // is still up and irq_since keeps the first cycle.
    events_update(0x4025 - 36 + 1 + 0x4026);
    EXPECT_EQ(machine.irq_since, 0x4025u - 36 + 1);
}

}  // namespace
