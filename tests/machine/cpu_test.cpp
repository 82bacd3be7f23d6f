/*
 * Drives the CPU core with tiny programs in RAM and checks registers, memory, elapsed cycles and
 * the order of bus accesses. Apart from the status byte test, each test starts from set_up, which
 * resets the shared globals machine and cpu; overrides of registers, interrupt lines, hooks or
 * stall windows come after it, so that the reset cannot undo them. run_one advances by one
 * instruction or interrupt entry, and record_cycle collects the accesses in bus_log. Tests of
 * limits, stalls, idling and loop skipping call cpu_run or cpu_run_probed themselves to choose the
 * limit.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_probe.h"
#include "machine/memory.h"

namespace {

// Code and handler lie above the zero page and the stack, so operands at $80 and pushes to $01xx
// do not overwrite them.
constexpr uint16_t CODE = 0x0400;
constexpr uint16_t HANDLER = 0x0500;

std::vector<BusCycle> bus_log;
void record_cycle(const BusCycle& access) { bus_log.push_back(access); }

// A flat machine with `bytes` at `address`, the CPU at CODE with I clear and S = $FF.
void set_up(bool flat, uint16_t address, std::initializer_list<uint8_t> bytes) {
    // A true flat gives plain RAM throughout; false gives the banked machine with its I/O area and
    // port. pc starts at the given address, which need not be CODE.
    machine_reset(false, flat);
    // A 16-bit index wraps from $FFFF to $0000, so code placed at the very top of memory stays
    // inside the RAM array.
    uint16_t at = address;
    for (uint8_t byte : bytes) machine.ram[at++] = byte;
    // This also removes the hooks, so a test has to install its own after set_up. The cycle
    // counter starts from 0 again, which the absolute cycle numbers in the tests rely on.
    cpu_reset();
    cpu.pc = address;
    cpu.s = 0xFF;
    cpu_set_status(0x20);
    bus_log.clear();
}

// Vectors are stored low byte first: HANDLER at $FFFE puts $00 there and $05 at $FFFF.
void set_irq_vector(uint16_t vector, uint16_t target) {
    machine.ram[vector] = static_cast<uint8_t>(target);
    machine.ram[vector + 1] = static_cast<uint8_t>(target >> 8);
}

// The limit lies one cycle ahead and an instruction is never split, so this runs one instruction,
// or one interrupt entry if an interrupt is due at this boundary.
int run_one() { return cpu_run_probed(cpu.cycle + 1, record_cycle); }

// A trap at $FFFF that waits for interrupts, as the tune driver's after init.
void idle_at_ffff() {
    // Call this after set_up, since cpu_reset clears both fields. The unary plus turns the lambda
    // into the plain function pointer the hook holds.
    cpu.hooks.trap_pc = 0xFFFF;
    cpu.hooks.at_trap = +[] { return TRAP_IDLE; };
}

struct Access {
    BusCycleKind kind;
    uint16_t address;
};
constexpr BusCycleKind R = BUS_CYCLE_READ;
constexpr BusCycleKind W = BUS_CYCLE_WRITE;
constexpr BusCycleKind I = BUS_CYCLE_INTERNAL;

// Turns a log into one line such as " R$0400 W$01FF", so that a failed comparison prints both
// sequences in full. Cycle, value and path are left out, and the expected logs can therefore hold
// zeros in those fields.
std::string describe(const std::vector<BusCycle>& log) {
    std::string text;
    char item[32];
    for (const BusCycle& access : log) {
        std::snprintf(item, sizeof item, " %c$%04X",
                      access.kind == R   ? 'R'
                      : access.kind == W ? 'W'
                                         : 'i',
                      access.address);
        text += item;
    }
    return text;
}

// Each case lists every access in order, including the ones whose result is thrown away. These
// matter because a dummy read or write has side effects when it hits an I/O register.
TEST(CpuAccessSequence, AddressingModesMakeTheirDummyAccesses) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;  // at CODE
        uint8_t x, y, s;
        std::vector<Access> expected;
        uint16_t pc_after;
    };
    // With X = $20, $12F0,X is $1310, but the CPU first reads $1210, where the carry has not yet
    // reached the high byte. A load without a crossing skips that read; stores and INC always make
    // it. The branch works alike: $0402 - $80 is $0382, after a read at $0482. SHX on a crossing
    // puts the stored value into the high byte: $0F & $13 is $03, hence $0310.
    const Case cases[] = {
        {"LDA $12F0,X crossing",
         {0xBD, 0xF0, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1210}, {R, 0x1310}},
         CODE + 3},
        {"LDA $1200,X no crossing",
         {0xBD, 0x00, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1220}},
         CODE + 3},
        {"STA $12F0,X",
         {0x9D, 0xF0, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1210}, {W, 0x1310}},
         CODE + 3},
        {"STA $1200,X still reads first",
         {0x9D, 0x00, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1220}, {W, 0x1220}},
         CODE + 3},
        {"INC $12F0,X",
         {0xFE, 0xF0, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1210}, {R, 0x1310}, {W, 0x1310}, {W, 0x1310}},
         CODE + 3},
        {"ASL $80", {0x06, 0x80}, 0, 0, 0xFF, {{R, CODE}, {R, CODE + 1}, {R, 0x80}, {W, 0x80}, {W, 0x80}}, CODE + 2},
        {"LDA $F0,X wraps in page 0",
         {0xB5, 0xF0},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {I, 0}, {R, 0x10}},
         CODE + 2},
        {"NOP reads the next byte", {0xEA}, 0, 0, 0xFF, {{R, CODE}, {R, CODE + 1}}, CODE + 1},
        {"JMP ($12FF) wraps in the page",
         {0x6C, 0xFF, 0x12},
         0,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x12FF}, {R, 0x1200}},
         0x0000},
        {"JSR with S = 0 wraps the stack",
         {0x20, 0x34, 0x12},
         0,
         0,
         0x00,
         {{R, CODE}, {R, CODE + 1}, {I, 0}, {W, 0x0100}, {W, 0x01FF}, {R, CODE + 2}},
         0x1234},
        {"RTS reads the pulled address",
         {0x60},
         0,
         0,
         0xFD,
         {{R, CODE}, {R, CODE + 1}, {I, 0}, {R, 0x01FE}, {R, 0x01FF}, {R, 0x0000}},
         0x0001},
        // Reset leaves $2F at $00, so the pointer at $FF/$00 is $2F00.
        {"LDA ($FF),Y takes the pointer high byte from $00",
         {0xB1, 0xFF},
         0,
         0x01,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, 0xFF}, {R, 0x00}, {R, 0x2F01}},
         CODE + 2},
        {"BNE taken back across a page",
         {0xD0, 0x80},
         0,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x0482}},
         0x0382},
        {"BRK",
         {0x00, 0xFF},
         0,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {W, 0x01FF}, {W, 0x01FE}, {W, 0x01FD}, {R, 0xFFFE}, {R, 0xFFFF}},
         0x0000},
        {"SHX $12F0,Y crossing",
         {0x9E, 0xF0, 0x12},
         0x0F,
         0x20,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1210}, {W, 0x0310}},
         CODE + 3},
        {"SHX $12F0,Y no crossing",
         {0x9E, 0xF0, 0x12},
         0x0F,
         0x05,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x12F5}, {W, 0x12F5}},
         CODE + 3},
        {"NOP abs", {0x0C, 0x19, 0xD0}, 0, 0, 0xFF, {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0xD019}}, CODE + 3},
        {"NOP abs,X crossing",
         {0x1C, 0xF0, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1210}, {R, 0x1310}},
         CODE + 3},
        {"NOP abs,X no crossing",
         {0x3C, 0x00, 0x12},
         0x20,
         0,
         0xFF,
         {{R, CODE}, {R, CODE + 1}, {R, CODE + 2}, {R, 0x1220}},
         CODE + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, c.code);
        cpu.x = c.x;
        cpu.y = c.y;
        cpu.s = c.s;
        EXPECT_EQ(run_one(), RUN_LIMIT);
        std::vector<BusCycle> expected_log;
        // Only address and kind reach describe; the zeros and PATH_NONE are fillers.
        for (const Access& access : c.expected) expected_log.push_back({0, access.address, 0, access.kind, PATH_NONE});
        EXPECT_EQ(describe(bus_log), describe(expected_log));
        // With no stall window set, every access takes one cycle and no cycle passes without one,
        // so the length of the list is also the duration of the instruction.
        EXPECT_EQ(cpu.cycle, c.expected.size());
        EXPECT_EQ(cpu.pc, c.pc_after);
        // Consecutive numbers from 0 show that each access is stamped with its own cycle and not
        // with the start of the instruction.
        for (size_t i = 0; i < bus_log.size(); ++i) EXPECT_EQ(bus_log[i].cycle, i);
    }
}

// TAS sets S to A & X, here $0F, and stores S & ($12 + 1), which is $0F & $13 = $03. As $12F0 +
// $20 crosses a page, that value also replaces the high byte $13 of the address, giving $0310.
TEST(CpuAccessSequence, HighByteStoresMaskWithBaseHighPlusOne) {
    set_up(true, CODE, {0x9B, 0xF0, 0x12});  // TAS $12F0,Y
    cpu.a = 0x0F;
    cpu.x = 0xFF;
    cpu.y = 0x20;
    run_one();
    EXPECT_EQ(cpu.s, 0x0F);
    EXPECT_EQ(machine.ram[0x0310], 0x03);
    ASSERT_EQ(bus_log.size(), 5u);
    EXPECT_EQ(bus_log[4].address, 0x0310);

    set_up(true, CODE, {0x9E, 0xF0, 0x12});  // SHX $12F0,Y
    cpu.x = 0x0F;
    cpu.y = 0x20;
    run_one();
    EXPECT_EQ(machine.ram[0x0310], 0x03);
    // Without a crossing the mask is the same, so $03 is stored again, but the address keeps its
    // high byte: $12F0 + $05 is $12F5.
    set_up(true, CODE, {0x9E, 0xF0, 0x12});
    cpu.x = 0x0F;
    cpu.y = 0x05;
    run_one();
    EXPECT_EQ(machine.ram[0x12F5], 0x03);
}

// With I/O banked in, every access to $D000-$DFFF, dummy ones included, reaches the bus at its
// own cycle; zero-page $00/$01 go to the port.
TEST(CpuAccessSequence, IoPageAccessesTakeTheBusPath) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint8_t x;
        std::vector<std::pair<uint64_t, BusCycleKind>> bus_cycles;  // cycle within the instruction
    };
    // $DBFF + $0E is $DC0D, with the uncorrected read at $DB0D. Both addresses lie in the I/O
    // area, so cycles 3 and 4 are both expected. $D400 + $18 crosses nothing, yet the store still
    // reads $D418 before writing it.
    const Case cases[] = {
        {"INC $D019", {0xEE, 0x19, 0xD0}, 0, {{3, R}, {4, W}, {5, W}}},
        {"NOP $D019", {0x0C, 0x19, 0xD0}, 0, {{3, R}}},
        {"LDA $DC0D,X crossing into I/O", {0xBD, 0xFF, 0xDB}, 0x0E, {{3, R}, {4, R}}},
        {"STA $D400,X dummy read then write", {0x9D, 0x00, 0xD4}, 0x18, {{3, R}, {4, W}}},
        {"LDA $0001 by full address", {0xAD, 0x01, 0x00}, 0, {{3, R}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(false, 0x1000, c.code);
        cpu.x = c.x;
        run_one();
        std::vector<std::pair<uint64_t, BusCycleKind>> got;
        for (const BusCycle& access : bus_log) {
            // The code at $1000 is fetched through the page tables, so filtering by path drops the
            // fetches and leaves just the operand accesses.
            if (access.path == PATH_BUS) got.emplace_back(access.cycle, access.kind);
        }
        EXPECT_EQ(got, c.bus_cycles);
    }
}

// A colour RAM cell keeps four bits. INC reads $0F, writes $0F back at cycle 4 and then $10 at
// cycle 5, of which only the low nibble 0 is kept. The log shows the full byte put on the bus.
TEST(CpuAccessSequence, ReadModifyWriteOnColourRamWritesOldThenNew) {
    set_up(false, 0x1000, {0xEE, 0x00, 0xD8});  // INC $D800
    machine.colour_ram[0] = 0x0F;
    run_one();
    EXPECT_EQ(machine.colour_ram[0], 0x00);
    ASSERT_EQ(bus_log.size(), 6u);
    EXPECT_EQ(bus_log[4].value, 0x0F);
    EXPECT_EQ(bus_log[5].value, 0x10);
}

TEST(CpuAccessSequence, ZeroPagePortAccesses) {
    set_up(false, 0x1000, {0x85, 0x01, 0xA5, 0x01, 0xA5, 0x00});  // STA $01; LDA $01; LDA $00
    cpu.a = 0x35;
    run_one();
    EXPECT_EQ(bus_log.back().path, PATH_PORT);
    // The low three bits of the port choose the banking: $35 & 7 is 5. The store has to update
    // this together with the port value.
    EXPECT_EQ(machine.bank_config, 5);
    run_one();
    EXPECT_EQ(cpu.a, 0x35);
    run_one();
    // Address $00 reads back the direction latch, which is $2F after reset.
    EXPECT_EQ(cpu.a, 0x2F);
    EXPECT_EQ(bus_log.back().path, PATH_PORT);
}

// Page 0 has no page-table entry: code there is fetched through the bus path, from RAM, and of
// page 0 only $00/$01 are the port when addressed in full.
TEST(CpuAccessSequence, CodeInPageZeroRunsFromRam) {
    set_up(false, 0x0040,
           {0xAD, 0x01, 0x00,    // LDA $0001: the port
            0x8D, 0x02, 0x00,    // STA $0002: RAM
            0xAD, 0x41, 0x00,    // LDA $0041: RAM
            0x8D, 0x00, 0x00});  // STA $0000: the port's direction latch
    machine.ram[0x01] = 0x00;    // the RAM beneath the port differs from it
    run_one();
    // $37 is the port's value after reset. Reading the RAM cell cleared above would have given 0.
    EXPECT_EQ(cpu.a, 0x37);
    ASSERT_EQ(bus_log.size(), 4u);
    EXPECT_EQ(bus_log[0].address, 0x0040);
    EXPECT_EQ(bus_log[0].value, 0xAD);
    // Even $0001 counts as a bus access here, because the instruction gives it as a full address.
    // The two-byte zero-page form is logged as PATH_PORT instead.
    for (const BusCycle& access : bus_log) EXPECT_EQ(access.path, PATH_BUS);
    run_one();
    EXPECT_EQ(machine.ram[0x02], 0x37);
    run_one();
    // $0041 holds the low operand byte of the first instruction, so the program reads its own code
    // and gets $01. The next store then puts that $01 into the direction latch.
    EXPECT_EQ(cpu.a, 0x01);
    run_one();
    EXPECT_EQ(machine.port_ddr, 0x01);
    // Four instructions of three bytes each: $40 + 12 is $4C.
    EXPECT_EQ(cpu.pc, 0x004C);
}

// The window covers the cycles from its start up to, but not including, its end. A read or
// internal cycle that falls inside is moved to the end, and everything after it shifts along.
// Writes go ahead as if there were no window.
TEST(CpuReadStall, ReadsWaitForTheWindowEndWritesDoNot) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint64_t window_start, window_end;
        std::vector<uint64_t> access_cycles;  // internal cycles included
        uint64_t end;
    };
    // In the JSR case the pushes run at cycles 3 and 4 inside the window. The read due at 5 moves
    // to 6, so the instruction ends at 7 and not at 6.
    const Case cases[] = {
        // The write at cycle 3 is not delayed; the NOP's fetch waits for the window's end.
        {"STA $2000; NOP", {0x8D, 0x00, 0x20, 0xEA}, 3, 8, {0, 1, 2, 3, 8, 9}, 10},
        // PLA: the internal cycle and the pull wait too.
        {"PLA", {0x68}, 2, 5, {0, 1, 5, 6}, 7},
        // JSR: both pushes go through the window, the read of the high byte waits.
        {"JSR", {0x20, 0x00, 0x20}, 3, 6, {0, 1, 2, 3, 4, 6}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, c.code);
        cpu.s = 0xFE;
        machine.badline_start = c.window_start;
        machine.badline_end = c.window_end;
        // Using the window's end as the limit lets the NOP after STA start, since STA ends at 4
        // and the limit is 8, yet starts nothing once the stalled instruction is done.
        cpu_run_probed(c.window_end, record_cycle);
        std::vector<uint64_t> cycles;
        for (const BusCycle& access : bus_log) cycles.push_back(access.cycle);
        EXPECT_EQ(cycles, c.access_cycles);
        EXPECT_EQ(cpu.cycle, c.end);
    }
}

// The plain run leaves the stall check out while the window is far; wherever the window lies,
// it must end exactly where the run that checks every read ends.
TEST(CpuReadStall, PlainRunsStallWhereCheckedRunsDo) {
    // A loop of 35 cycles without stalls that mixes reads, writes, stack pushes and internal
    // cycles. The three zero bytes are padding that puts PHA at $0410, the target of the JSR.
    const std::initializer_list<uint8_t> code = {
        0xAD, 0x00, 0x20,        // LDA $2000
        0xFE, 0x00, 0x20,        // INC $2000,X: seven cycles, reads in the first five
        0xEA,                    // NOP
        0x20, 0x10, 0x04,        // JSR $0410
        0x4C, 0x00, 0x04,        // JMP $0400
        0x00, 0x00, 0x00, 0x48,  // $0410: PHA
        0x68,                    // PLA
        0x60,                    // RTS
    };
    // The final state compared between the two runs. X is 0, so INC changes the byte that the next
    // pass loads, and A therefore differs if one run completes a different number of passes.
    struct End {
        uint64_t cycle;
        uint16_t pc;
        uint8_t a, s;
        bool operator==(const End&) const = default;
    };
    const auto run = [&](uint64_t window_start, bool checked) {
        set_up(true, CODE, code);
        machine.badline_start = window_start;
        machine.badline_end = window_start + 40;
        if (checked) {
            // The probe ignores its argument; passing one is what selects the run that checks
            // every read.
            cpu_run_probed(300, [](const BusCycle&) {});
        } else {
            cpu_run(300);
        }
        return End{cpu.cycle, cpu.pc, cpu.a, cpu.s};
    };
    // The 120 starting points cover more than three passes of the loop, so the window begins at
    // every cycle of every instruction. The latest window ends at 159, well before the limit of
    // 300.
    for (uint64_t window_start = 0; window_start < 120; ++window_start) {
        const End checked = run(window_start, true);
        const End plain = run(window_start, false);
        EXPECT_TRUE(plain == checked) << "window from " << window_start << ": plain run ends at cycle " << plain.cycle
                                      << ", checked at " << checked.cycle;
    }
}

// The limit is stored in run_limit even when no instruction runs.
TEST(CpuRunLoop, LimitAlreadyReachedRunsNothing) {
    set_up(true, CODE, {0xEA});
    cpu.cycle = 100;
    EXPECT_EQ(cpu_run(100), RUN_LIMIT);
    EXPECT_EQ(cpu.cycle, 100u);
    EXPECT_EQ(cpu.pc, CODE);
    EXPECT_EQ(cpu.run_limit, 100u);
}

// The NOP takes 2 cycles and the jam 1, so the first run ends at cycle 3 despite the limit of
// 1000. A further run charges one more cycle and returns at once, with pc still on the jam opcode.
TEST(CpuRunLoop, JamConsumesOneCycleAndStays) {
    for (uint8_t opcode : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
        SCOPED_TRACE(static_cast<int>(opcode));
        set_up(true, CODE, {0xEA, opcode});
        EXPECT_EQ(cpu_run(1000), RUN_JAM);
        EXPECT_EQ(cpu.cycle, 3u);
        EXPECT_EQ(cpu.pc, CODE + 1);
        EXPECT_EQ(cpu.jammed, 1u);
        EXPECT_EQ(cpu_run(1000), RUN_JAM);
        EXPECT_EQ(cpu.cycle, 4u);
        EXPECT_EQ(cpu.pc, CODE + 1);
    }
}

TEST(CpuRunLoop, AnInstructionIsNeverSplit) {
    set_up(true, CODE, {0xEE, 0x00, 0x20, 0xEA});  // INC $2000 (6 cycles)
    EXPECT_EQ(cpu_run(1), RUN_LIMIT);
    EXPECT_EQ(cpu.cycle, 6u);
}

// IRQ at cycle t with I clear: taken at the first instruction boundary at or after t + 2.
TEST(CpuInterrupts, IrqIsTakenAtTheFirstBoundaryTwoCyclesAfterAssertion) {
    struct Case {
        uint64_t asserted;
        uint64_t entry;
    };
    // NOPs put the boundaries on even cycles. A line asserted at 1 is due from 3 and taken at 4;
    // one asserted at 9 is due from 11 and taken at 12.
    const Case cases[] = {{0, 2}, {1, 4}, {2, 4}, {3, 6}, {4, 6}, {9, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asserted);
        set_up(true, CODE, {0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA});  // NOPs, 2 cycles each
        set_irq_vector(0xFFFE, HANDLER);
        machine.irq_line = 1;
        machine.irq_since = c.asserted;
        while (cpu.pc != HANDLER) run_one();
        // The entry itself takes seven cycles.
        EXPECT_EQ(cpu.cycle, c.entry + 7);
        // Each NOP is one byte and two cycles, so an entry at cycle 4 returns to CODE + 2.
        const uint16_t return_address = static_cast<uint16_t>(CODE + c.entry / 2);
        EXPECT_EQ(machine.ram[0x01FF], return_address >> 8);
        EXPECT_EQ(machine.ram[0x01FE], return_address & 0xFF);
        EXPECT_EQ(machine.ram[0x01FD], 0x20);  // B clear, bit 5 set, I as it was
        EXPECT_EQ(cpu.s, 0xFC);
        EXPECT_EQ(cpu.flag_i, 1);
        EXPECT_EQ(cpu.poll_i, 1);
    }
}

TEST(CpuInterrupts, EntrySequence) {
    set_up(true, CODE, {0xEA});
    set_irq_vector(0xFFFE, HANDLER);
    cpu_set_status(0x28 | 0x01);  // D and C set: D stays set in the handler
    machine.irq_line = 1;
    machine.irq_since = 0;
    // Starting at cycle 10 makes the IRQ due before the first instruction. The opcode at CODE is
    // read twice and discarded, and the NOP never executes.
    cpu.cycle = 10;
    run_one();
    const std::vector<Access> expected = {{R, CODE},   {R, CODE},   {W, 0x01FF}, {W, 0x01FE},
                                          {W, 0x01FD}, {R, 0xFFFE}, {R, 0xFFFF}};
    std::vector<BusCycle> expected_log;
    for (const Access& access : expected) expected_log.push_back({0, access.address, 0, access.kind, PATH_NONE});
    EXPECT_EQ(describe(bus_log), describe(expected_log));
    EXPECT_EQ(machine.ram[0x01FD], 0x29);
    EXPECT_EQ(cpu.flag_d, 1);
    EXPECT_EQ(cpu.pc, HANDLER);
    EXPECT_EQ(cpu.cycle, 17u);
}

TEST(CpuInterrupts, IFlagChangesReachThePollOneInstructionLate) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint8_t status;           // before the first instruction
        uint16_t return_address;  // pushed by the IRQ entry
        uint8_t pushed_status;
    };
    const Case cases[] = {
        // CLI, then the NOP still runs before the pending IRQ.
        {"CLI", {0x58, 0xEA, 0xEA}, 0x24, CODE + 2, 0x20},
        // SEI with an IRQ due: it is still taken once, with I set in the pushed status.
        {"SEI", {0x78, 0xEA, 0xEA}, 0x20, CODE + 1, 0x24},
        // PLP clearing I behaves like CLI.
        {"PLP", {0x28, 0xEA, 0xEA}, 0x24, CODE + 2, 0x20},
        // A plain NOP with I clear: taken right after it.
        {"NOP", {0xEA, 0xEA, 0xEA}, 0x20, CODE + 1, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, c.code);
        set_irq_vector(0xFFFE, HANDLER);
        cpu_set_status(c.status);
        // Without this the poll would start from the reset value of poll_i and not from the status
        // of the case.
        cpu.poll_i = cpu.flag_i;
        cpu.s = 0xFE;
        machine.ram[0x01FF] = 0x20;  // for PLP: I clear
        machine.irq_line = 1;
        machine.irq_since = 0;
        // Three steps are enough for the longest case: CLI or PLP, the NOP and the entry. The
        // bound also keeps a broken core from looping forever.
        for (int i = 0; i < 3 && cpu.pc != HANDLER; ++i) run_one();
        ASSERT_EQ(cpu.pc, HANDLER);
        // PLP pulls a byte first, so its entry pushes one place higher than the others: S ends at
        // $FC there and at $FB elsewhere. Addressing from the final S covers both, and the casts
        // keep the sum within the stack page.
        const uint8_t s = cpu.s;
        EXPECT_EQ(machine.ram[0x0100 + static_cast<uint8_t>(s + 3)], c.return_address >> 8);
        EXPECT_EQ(machine.ram[0x0100 + static_cast<uint8_t>(s + 2)], c.return_address & 0xFF);
        EXPECT_EQ(machine.ram[0x0100 + static_cast<uint8_t>(s + 1)], c.pushed_status);
    }
}

TEST(CpuInterrupts, RtiClearingIRetakesTheLevelAtOnce) {
    set_up(true, HANDLER, {0x40});  // RTI
    set_irq_vector(0xFFFE, HANDLER);
    cpu_set_status(0x24);
    cpu.poll_i = 1;
    cpu.s = 0xFC;
    machine.ram[0x01FD] = 0x20;  // pulled status: I clear
    machine.ram[0x01FE] = 0x00;
    machine.ram[0x01FF] = 0x04;  // return to $0400
    machine.irq_line = 1;
    machine.irq_since = 0;
    EXPECT_EQ(cpu_run(6), RUN_LIMIT);  // RTI: 6 cycles
    EXPECT_EQ(cpu.pc, 0x0400);
    // The CPU stands at cycle 6, so a limit of 7 allows just one step. The seven-cycle entry
    // carries it to 13.
    EXPECT_EQ(cpu_run(7), RUN_LIMIT);  // the IRQ entry right away
    EXPECT_EQ(cpu.pc, HANDLER);
    EXPECT_EQ(cpu.cycle, 13u);
}

TEST(CpuInterrupts, NmiIgnoresIAndIsTakenOnce) {
    set_up(true, CODE, {0xEA, 0xEA, 0xEA});
    set_irq_vector(0xFFFA, HANDLER);
    cpu_set_status(0x24);
    // The NMI follows the same two-cycle rule as the IRQ: set at 0, it is too late for the
    // boundary at 0 and taken at 2. The entry clears the pending flag, which is what stops it from
    // being taken again.
    machine.nmi_pending = 1;
    machine.nmi_since = 0;
    run_one();  // the NOP: NMI sampled too late for this boundary
    EXPECT_EQ(cpu.pc, CODE + 1);
    run_one();
    EXPECT_EQ(cpu.pc, HANDLER);
    EXPECT_EQ(machine.nmi_pending, 0);
    EXPECT_EQ(machine.ram[0x01FD], 0x24);
}

TEST(CpuInterrupts, BrkPushesBreakAndSkipsItsSecondByte) {
    set_up(true, CODE, {0x00, 0x00});
    set_irq_vector(0xFFFE, HANDLER);
    cpu_set_status(0x24);
    cpu.poll_i = 1;
    run_one();
    EXPECT_EQ(cpu.pc, HANDLER);
    // The pushed address is CODE + 2, past the byte after the opcode. The pushed status is $24
    // with B added, $34, which lets a handler tell BRK from an IRQ.
    EXPECT_EQ(machine.ram[0x01FF], 0x04);
    EXPECT_EQ(machine.ram[0x01FE], 0x02);
    EXPECT_EQ(machine.ram[0x01FD], 0x34);
    EXPECT_EQ(cpu.cycle, 7u);
}

// When the hook accepts, the run stops at the boundary with nothing changed: no access, no cycle,
// no push. The caller sees the state from before the entry. When it declines or is absent, the
// normal entry goes to the vector.
TEST(CpuHooks, AnIrqTheDriverServesEndsTheRunBeforeItsEntry) {
    struct Case {
        const char* name;
        bool (*serves_irq)();
        int result;
    };
    const Case cases[] = {
        {"served", +[] { return true; }, RUN_DRIVER_IRQ},
        {"declined", +[] { return false; }, RUN_LIMIT},
        {"no hook", nullptr, RUN_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, {0xEA});
        set_irq_vector(0xFFFE, 0xFF48);
        cpu.hooks.serves_irq = c.serves_irq;
        machine.irq_line = 1;
        machine.irq_since = 0;
        // The IRQ is due from cycle 2, so at 5 it is pending at the first boundary and the NOP
        // does not run.
        cpu.cycle = 5;
        EXPECT_EQ(cpu_run_probed(6, record_cycle), c.result);
        if (c.result == RUN_DRIVER_IRQ) {
            EXPECT_TRUE(bus_log.empty());
            EXPECT_EQ(cpu.cycle, 5u);
            EXPECT_EQ(cpu.s, 0xFF);
            EXPECT_EQ(cpu.pc, CODE);
        } else {
            EXPECT_EQ(cpu.pc, 0xFF48);
        }
    }
}

TEST(CpuHooks, TheTrapDecidesAtItsAddressOnly) {
    struct Case {
        const char* name;
        uint16_t trap_pc;
        TrapAction (*at_trap)();
        int result;
        uint64_t end;     // cycle when cpu_run returns
        uint16_t end_pc;  // the byte at CODE is a NOP
    };
    // From cycle 40 with a limit of 41, the NOP ends at 42, while TRAP_RETURN leaves the run at 40
    // with nothing fetched. In the last case the hook would return too, but pc never equals its
    // address.
    const Case cases[] = {
        {"return", CODE, +[] { return TRAP_RETURN; }, RUN_RETURNED, 40, CODE},
        {"run the byte there", CODE, +[] { return TRAP_RUN; }, RUN_LIMIT, 42, CODE + 1},
        {"elsewhere", 0xFFFF, +[] { return TRAP_RETURN; }, RUN_LIMIT, 42, CODE + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, {0xEA});
        cpu.cycle = 40;
        cpu.hooks.trap_pc = c.trap_pc;
        cpu.hooks.at_trap = c.at_trap;
        EXPECT_EQ(cpu_run_probed(41, record_cycle), c.result);
        EXPECT_EQ(cpu.cycle, c.end);
        EXPECT_EQ(cpu.pc, c.end_pc);
        EXPECT_EQ(bus_log.empty(), c.result == RUN_RETURNED);
    }
}

TEST(CpuHooks, ResetLeavesNoTrap) {
    set_up(true, 0xFFFF, {0xEA});
    cpu.hooks.trap_pc = 0xFFFF;
    cpu.hooks.at_trap = +[] { return TRAP_RETURN; };
    cpu_reset();
    EXPECT_EQ(cpu.hooks.trap_pc, NO_TRAP);
    EXPECT_EQ(cpu.hooks.at_trap, nullptr);
    EXPECT_EQ(cpu.hooks.serves_irq, nullptr);
    cpu.pc = 0xFFFF;
    // The NOP at $FFFF runs and pc wraps to $0000, so NO_TRAP does not match even the highest
    // address.
    EXPECT_EQ(cpu_run(1), RUN_LIMIT);
    EXPECT_EQ(cpu.pc, 0x0000);
}

TEST(CpuIdle, AfterInitTheCpuSkipsToTheNextWakeUp) {
    struct Case {
        const char* name;
        uint64_t next_event;
        uint8_t irq_line, flag_i;
        uint64_t irq_since;
        uint64_t limit;
        uint64_t end;  // cycle when cpu_run returns
    };
    // An idle CPU moves its cycle counter straight to the nearest of limit, next event and
    // unmasked IRQ. In the second case it halts at 250, finds nothing to do and goes on to 251. A
    // masked IRQ does not shorten the idle.
    const Case cases[] = {
        {"to the limit", CYCLE_NONE, 0, 0, 0, 400, 400},
        {"to the next event, then the limit", 250, 0, 0, 0, 251, 251},
        {"IRQ blocked by I", CYCLE_NONE, 1, 1, 100, 400, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No code is needed, because the trap idles before anything is fetched from $FFFF.
        set_up(true, 0xFFFF, {});
        cpu.cycle = 10;
        cpu_set_status(c.flag_i ? 0x24 : 0x20);
        cpu.poll_i = c.flag_i;
        idle_at_ffff();
        machine.next_event_cycle = c.next_event;
        machine.irq_line = c.irq_line;
        machine.irq_since = c.irq_since;
        EXPECT_EQ(cpu_run_probed(c.limit, record_cycle), RUN_LIMIT);
        EXPECT_EQ(cpu.cycle, c.end);
        // An empty log shows that the idle time passes without any bus access.
        EXPECT_TRUE(bus_log.empty());
        EXPECT_EQ(cpu.pc, 0xFFFF);
    }
}

TEST(CpuIdle, AnIrqEndsTheIdleAtItsSamplingPoint) {
    set_up(true, 0xFFFF, {});
    set_irq_vector(0xFFFE, HANDLER);
    cpu.cycle = 10;
    idle_at_ffff();
    machine.irq_line = 1;
    machine.irq_since = 100;
    // The line rises at 100 and is due at 102. A limit of 103 leaves room for the entry to start
    // there, and it then runs to its end.
    EXPECT_EQ(cpu_run_probed(103, record_cycle), RUN_LIMIT);
    ASSERT_FALSE(bus_log.empty());
    EXPECT_EQ(bus_log[0].cycle, 102u);  // the entry's first read
    EXPECT_EQ(bus_log[0].address, 0xFFFF);
    // The return address is the trap address itself, so an RTI would bring the CPU back to idling.
    EXPECT_EQ(machine.ram[0x01FF], 0xFF);
    EXPECT_EQ(machine.ram[0x01FE], 0xFF);
}

// A jump or branch to itself changes nothing from pass to pass, so after one real pass the core
// adds whole periods to the cycle counter. It must land on the same cycle as a loop run step by
// step, the first pass boundary at or after the limit.
TEST(CpuFastForward, SelfLoopsSkipWholePeriods) {
    struct Case {
        const char* name;
        uint16_t address;
        std::initializer_list<uint8_t> code;
        uint64_t next_event;
        uint64_t limit;
        uint64_t end;
        size_t accesses;  // only the first iteration touches the bus
    };
    // With a period of 3 and a limit of 50, the boundary is 51; with 4 it is 52. The branch at
    // $04FE costs the fourth cycle because the next instruction would be at $0500, in another
    // page. With a limit of 3 the first pass already ends there and nothing is skipped.
    const Case cases[] = {
        {"JMP * to the limit", CODE, {0x4C, 0x00, 0x04}, CYCLE_NONE, 50, 51, 3},
        {"JMP * to the next event", CODE, {0x4C, 0x00, 0x04}, 97, 98, 99, 3},
        {"JMP * at the limit exactly", CODE, {0x4C, 0x00, 0x04}, CYCLE_NONE, 3, 3, 3},
        {"BNE * period 3", CODE, {0xD0, 0xFE}, CYCLE_NONE, 50, 51, 3},
        {"BNE * across a page, period 4", 0x04FE, {0xD0, 0xFE}, CYCLE_NONE, 50, 52, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, c.address, c.code);
        // Z is kept as a value and counts as set when that value is 0, so any nonzero number makes
        // BNE branch.
        cpu.z_value = 1;  // Z clear: BNE taken
        machine.next_event_cycle = c.next_event;
        EXPECT_EQ(cpu_run_probed(c.limit, record_cycle), RUN_LIMIT);
        EXPECT_EQ(cpu.cycle, c.end);
        EXPECT_EQ(bus_log.size(), c.accesses);
        EXPECT_EQ(cpu.pc, c.address);
    }
}

TEST(CpuFastForward, StopsAtAnUnmaskedIrq) {
    set_up(true, CODE, {0x4C, 0x00, 0x04});
    set_irq_vector(0xFFFE, HANDLER);
    machine.irq_line = 1;
    machine.irq_since = 30;  // sampled from cycle 32 on
    cpu_set_status(0x24);
    cpu.poll_i = 1;
    EXPECT_EQ(cpu_run(100), RUN_LIMIT);
    // The first multiple of 3 at or after 100.
    EXPECT_EQ(cpu.cycle, 102u);  // I set: the IRQ does not shorten the skip
    EXPECT_EQ(cpu.pc, CODE);

    set_up(true, CODE, {0x4C, 0x00, 0x04});
    set_irq_vector(0xFFFE, HANDLER);
    machine.irq_line = 1;
    machine.irq_since = 30;
    // Boundaries now fall at 13, 16 and so on, up to 34, which is 10 plus eight passes of 3.
    cpu.cycle = 10;  // the IRQ is not yet due at the first boundary
    EXPECT_EQ(cpu_run(34), RUN_LIMIT);
    EXPECT_EQ(cpu.cycle, 34u);  // first loop boundary at or after 32 is 34
    // One cycle of room starts the entry at 34. If the skip had ignored the IRQ, the handler would
    // not be reached here.
    EXPECT_EQ(cpu_run(35), RUN_LIMIT);
    EXPECT_EQ(cpu.pc, HANDLER);
}

// Decimal mode as the NMOS part computes it, invalid BCD and the N, V, Z flags included.
TEST(CpuDecimal, AdcAndSbcFlagsAndInvalidBcd) {
    struct Case {
        uint8_t opcode;  // immediate ADC $69, SBC $E9, USBC $EB, ARR $6B
        uint8_t a, m, carry_in;
        uint8_t result;
        uint8_t n, v, z, c;
    };
    // ADC of $79 and $00 with carry: the low digit 9 + 1 becomes 0 with a carry, the high digit 8,
    // so the result is $80. N and V come from the sum before the high digit is corrected. ARR of
    // $DA and $F8: the AND gives $D8, rotated to $6C; the low digit 8 exceeds 5 and C + 6 leaves
    // 2, then the high digit gets 6 more, giving $C2 with carry.
    const Case cases[] = {
        {0x69, 0x99, 0x01, 0, 0x00, 1, 0, 0, 1},  // Z follows the binary sum $9A
        {0x69, 0x79, 0x00, 1, 0x80, 1, 1, 0, 0},
        {0x69, 0x50, 0x50, 0, 0x00, 1, 1, 0, 1},
        {0x69, 0x0F, 0x00, 0, 0x15, 0, 0, 0, 0},
        {0x69, 0x02, 0x0A, 1, 0x13, 0, 0, 0, 0},
        {0x69, 0xE3, 0x8F, 1, 0xD9, 0, 1, 0, 1},
        {0x69, 0xD7, 0x9B, 1, 0xD9, 0, 1, 0, 1},
        {0x69, 0x00, 0x00, 0, 0x00, 0, 0, 1, 0},
        {0x69, 0x80, 0x80, 0, 0x60, 0, 1, 1, 1},  // binary sum $100: Z set, result not zero
        {0xE9, 0x00, 0x01, 1, 0x99, 1, 0, 0, 0},
        {0xE9, 0x9C, 0xC4, 1, 0x78, 1, 0, 0, 0},
        {0xE9, 0xF1, 0xAF, 1, 0x4C, 0, 0, 0, 1},
        {0xE9, 0x37, 0x2D, 1, 0x04, 0, 0, 0, 1},
        {0xE9, 0x45, 0xB8, 0, 0x26, 1, 1, 0, 0},
        {0xE9, 0x38, 0xC9, 0, 0x08, 0, 0, 0, 0},
        {0xE9, 0x21, 0x21, 1, 0x00, 0, 0, 1, 1},
        {0xEB, 0x6B, 0x2B, 0, 0x39, 0, 0, 0, 1},
        {0xEB, 0x2A, 0xD2, 1, 0xF8, 0, 0, 0, 0},
        {0x6B, 0x4F, 0xB0, 0, 0x00, 0, 0, 1, 0},
        {0x6B, 0xDA, 0xF8, 0, 0xC2, 0, 0, 0, 1},
        {0x6B, 0x7C, 0xDF, 0, 0x84, 0, 1, 0, 1},
        {0x6B, 0xBC, 0x2B, 1, 0x9A, 1, 0, 0, 0},
        {0x6B, 0x30, 0x39, 1, 0x98, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "op $" << int(c.opcode) << " A=$" << int(c.a) << " M=$"
                                        << int(c.m) << " C=" << int(c.carry_in));
        set_up(true, CODE, {c.opcode, c.m});
        // $28 is D plus the unused bit 5; the carry goes into bit 0.
        cpu_set_status(static_cast<uint8_t>(0x28 | c.carry_in));
        cpu.a = c.a;
        run_one();
        const uint8_t p = cpu_get_status(false);
        EXPECT_EQ(cpu.a, c.result);
        EXPECT_EQ((p >> 7) & 1, c.n);
        EXPECT_EQ((p >> 6) & 1, c.v);
        EXPECT_EQ((p >> 1) & 1, c.z);
        EXPECT_EQ(p & 1, c.c);
        // Decimal correction costs no extra cycle on the NMOS part.
        EXPECT_EQ(cpu.cycle, 2u);
    }
}

TEST(CpuDecimal, UndocumentedOpcodesAndDecimalMode) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> code;
        uint8_t status, a, x, memory;  // memory at $80
        uint8_t want_a, want_x, want_memory, want_c;
    };
    // RRA rotates $27 with carry into $93, carry out 1, then adds in decimal: 15 + 93 + 1 is 109,
    // so A is $09 with carry. ISC makes $28 and subtracts: 15 - 28 borrows and leaves $87. SBX
    // computes $13 - $05 = $0E in binary, where decimal would give $08. ANE and LXA OR A with $EE
    // before masking, so A = 0 still yields $EE.
    const Case cases[] = {
        {"RRA decimal", {0x67, 0x80}, 0x29, 0x15, 0, 0x27, 0x09, 0, 0x93, 1},
        {"ISC decimal", {0xE7, 0x80}, 0x29, 0x15, 0, 0x27, 0x87, 0, 0x28, 0},
        {"SBX ignores D", {0xCB, 0x05}, 0x28, 0x13, 0x1F, 0, 0x13, 0x0E, 0, 1},
        {"ANE", {0x8B, 0xFF}, 0x20, 0x00, 0xFF, 0, 0xEE, 0xFF, 0, 0},
        {"LXA", {0xAB, 0xFF}, 0x20, 0x00, 0x00, 0, 0xEE, 0xEE, 0, 0},
        {"SLO", {0x07, 0x80}, 0x20, 0x01, 0, 0x81, 0x03, 0, 0x02, 1},
        {"DCP", {0xC7, 0x80}, 0x20, 0x10, 0, 0x11, 0x10, 0, 0x10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up(true, CODE, c.code);
        cpu_set_status(c.status);
        cpu.a = c.a;
        cpu.x = c.x;
        // The immediate cases put 0 here and expect 0 back, which also shows that they leave
        // memory alone.
        machine.ram[0x80] = c.memory;
        run_one();
        EXPECT_EQ(cpu.a, c.want_a);
        EXPECT_EQ(cpu.x, c.want_x);
        EXPECT_EQ(machine.ram[0x80], c.want_memory);
        EXPECT_EQ(cpu.flag_c, c.want_c);
    }
}

TEST(CpuStatus, PackAndUnpack) {
    // B and bit 5 are not stored as flags but supplied when the byte is packed. $FF comes back as
    // $EF without B and as $FF with it; $00 gives $20 and $30.
    for (int p = 0; p < 256; ++p) {
        cpu_set_status(static_cast<uint8_t>(p));
        EXPECT_EQ(cpu_get_status(false), (p & ~0x10) | 0x20);
        EXPECT_EQ(cpu_get_status(true), p | 0x30);
    }
}

TEST(CpuTrace, PrintsOneLinePerInstructionWhileCounting) {
    set_up(true, CODE, {0xA9, 0x35, 0x85, 0x01, 0xEA, 0xEA});  // LDA #$35; STA $01; NOP; NOP
    // Each traced instruction lowers the count by one. At 0 the tracing stops while the run goes
    // on to its limit.
    trace_count = 3;
    testing::internal::CaptureStderr();
    cpu_run(100);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace_count, 0u);
    // Each line shows the state before its instruction and always three bytes, however long the
    // instruction is. The cycles 0, 2 and 5 follow from LDA taking 2 and STA 3. The last column
    // stays at 37 because on the flat machine the store to $01 does not change the value shown
    // there.
    EXPECT_EQ(trace,
              "         0 0400  A9 35 85  A=00 X=00 Y=00 S=FF P=20 $01=37\n"
              "         2 0402  85 01 EA  A=35 X=00 Y=00 S=FF P=20 $01=37\n"
              "         5 0404  EA EA 00  A=35 X=00 Y=00 S=FF P=20 $01=37\n");
}

TEST(CpuTrace, IoPagesShowTheRamBeneath) {
    set_up(false, 0xD3FE, {0xEA, 0xEA, 0x77});
    // A null read page sends data reads to the bus, where a trace that read its bytes that way
    // could trigger I/O side effects. The fetch page still points at RAM.
    machine.read_pages[0xD3] = nullptr;
    machine.fetch_pages[0xD3] = machine.ram + 0xD300;  // fetch from RAM, data reads from the bus
    trace_count = 1;
    testing::internal::CaptureStderr();
    cpu_run(1);
    const std::string trace = testing::internal::GetCapturedStderr();
    // The cycle takes ten columns and a space, so the address starts at column 11. The third byte
    // comes from $D400, beyond the page changed above.
    EXPECT_EQ(trace.substr(11, 14), "D3FE  EA EA 77");
}

}  // namespace
