#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/cia.h"
#include "machine/cpu.h"
#include "machine/memory.h"
#include "machine/sid.h"
#include "machine/vic.h"

// Small 6502 programs run on the whole machine: the chips see the CPU's exact access
// cycles, and the CPU sees the chips' interrupts and read stalls. Cycle numbers in the
// listings are those of each instruction's bus cycles, counted from the first opcode.

namespace {

constexpr uint16_t MAIN = 0x1000;
constexpr uint16_t HANDLER = 0x2000;

void load(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::memcpy(&machine.ram[address], bytes.data(), bytes.size());
}

void set_vector(uint16_t vector, uint16_t target) {
    machine.ram[vector] = uint8_t(target);
    machine.ram[vector + 1] = uint8_t(target >> 8);
}

// A fresh PAL machine with the CPU about to run MAIN with interrupts disabled.
void start(uint64_t cycle = 0) {
    machine_reset(false, false);
    cpu = CpuState{};
    cpu.s = 0xFF;
    cpu.pc = MAIN;
    cpu.cycle = cycle;
    cpu_set_status(0x24);
    cpu.poll_i = cpu.flag_i;
}

TEST(ChipPrograms, TimerInterruptTakenAtTheFirstBoundaryAfterAssertion) {
    start();
    load(MAIN, {
                   0x78,              // SEI            0-1
                   0xA9, 0x35,        // LDA #$35       2-3
                   0x85, 0x01,        // STA $01        4-6    KERNAL out: vectors from RAM
                   0xA9, 101,         // LDA #101       7-8
                   0x8D, 0x04, 0xDC,  // STA $DC04      9-12
                   0xA9, 0x00,        // LDA #0         13-14
                   0x8D, 0x05, 0xDC,  // STA $DC05      15-18  latch and counter 101
                   0xA9, 0x81,        // LDA #$81       19-20
                   0x8D, 0x0D, 0xDC,  // STA $DC0D      21-24  timer A interrupt on
                   0xA9, 0x01,        // LDA #$01       25-26
                   0x8D, 0x0E, 0xDC,  // STA $DC0E      27-30  counts from 32, underflows in 133
                   0x58,              // CLI            31-32
                   0x4C, 0x1A, 0x10,  // JMP $101A      33-35, 36-38, ... (boundaries 33 + 3k)
               });
    // Asserted in 134, taken at the first boundary from 136 on: 138; entry 138-144.
    load(HANDLER, {
                      0xAD, 0x04, 0xDC,  // LDA $DC04   145-148  counter 101 - (148 - 134) = 87
                      0x8D, 0x00, 0x04,  // STA $0400   149-152
                      0xAD, 0x0D, 0xDC,  // LDA $DC0D   153-156  $81
                      0x8D, 0x01, 0x04,  // STA $0401   157-160
                      0x02,              // JAM         161
                  });
    set_vector(0xFFFE, HANDLER);
    ASSERT_EQ(cpu_run(100'000), RUN_JAM);
    EXPECT_EQ(cpu.cycle, 162u);
    EXPECT_EQ(machine.ram[0x0400], 87);
    EXPECT_EQ(machine.ram[0x0401], 0x81);
    EXPECT_EQ(machine.ram[0x01FF], 0x10);  // interrupted the JMP at $101A
    EXPECT_EQ(machine.ram[0x01FE], 0x1A);
    EXPECT_EQ(machine.irq_line, 0);
}

TEST(ChipPrograms, RasterInterruptAtLineZero) {
    start();
    load(MAIN, {
                   0x78,              // SEI            0-1
                   0xA9, 0x35,        // LDA #$35       2-3
                   0x85, 0x01,        // STA $01        4-6
                   0xA9, 0x0B,        // LDA #$0B       7-8
                   0x8D, 0x11, 0xD0,  // STA $D011      9-12   display off: no bad lines
                   0xA9, 0x00,        // LDA #0         13-14
                   0x8D, 0x12, 0xD0,  // STA $D012      15-18  compare line 0
                   0xA9, 0x01,        // LDA #$01       19-20
                   0x8D, 0x1A, 0xD0,  // STA $D01A      21-24  raster interrupt on
                   0x58,              // CLI            25-26
                   0x4C, 0x15, 0x10,  // JMP $1015      27-29, ... (boundaries 27 + 3k)
               });
    // Line 0 of the next frame begins in 8984 and matches in 8985; taken at 8988.
    load(HANDLER, {
                      0xAD, 0x12, 0xD0,  // LDA $D012   8995-8998  line 0
                      0x8D, 0x00, 0x04,  // STA $0400   8999-9002
                      0xAD, 0x19, 0xD0,  // LDA $D019   9003-9006  $F1
                      0x8D, 0x19, 0xD0,  // STA $D019   9007-9010  acknowledge
                      0x8D, 0x01, 0x04,  // STA $0401   9011-9014
                      0x02,              // JAM         9015
                  });
    set_vector(0xFFFE, HANDLER);
    ASSERT_EQ(cpu_run(100'000), RUN_JAM);
    EXPECT_EQ(cpu.cycle, 9016u);
    EXPECT_EQ(machine.ram[0x0400], 0x00);
    EXPECT_EQ(machine.ram[0x0401], 0xF1);
    EXPECT_EQ(machine.irq_line, 0);
    EXPECT_EQ(machine.vic.raster_irq_next, 8985u + 19656);
}

TEST(ChipPrograms, BadLineStallsReadsButNotWrites) {
    // Bad line $33 of frame 1 begins in cycle 12197 (frame 1 begins in 8984).
    constexpr uint64_t line = 8984 + 0x33 * 63;
    start(line + 8);
    cia_preset(machine.cia1, 0xFFFF, true, 0);  // counter $FFFF - cycle
    vic_preset(0x1B, 0x00, 0x00);
    load(MAIN, {
                   0x8D, 0x00, 0x04,  // STA $0400   8-11: the write in 11 is not held
                   0xAD, 0x04, 0xDC,  // LDA $DC04   fetch held from 12 to 54; read in 57
                   0x02,              // JAM
               });
    ASSERT_EQ(cpu_run(cpu.cycle + 1), RUN_LIMIT);
    EXPECT_EQ(cpu.cycle, line + 12);
    ASSERT_EQ(cpu_run(cpu.cycle + 1), RUN_LIMIT);
    EXPECT_EQ(cpu.cycle, line + 58);
    EXPECT_EQ(cpu.a, uint8_t(0xFFFF - (line + 57)));
}

TEST(ChipPrograms, Cia2RaisesOneNmiPerEdge) {
    const struct {
        uint16_t handler_read;  // $DD0D acknowledges, $0401 does not
        uint8_t expected_nmis;
    } cases[] = {{0xDD0D, 10}, {0x0401, 1}};
    for (const auto& c : cases) {
        start();
        load(MAIN, {
                       0xA9, 0x35,        // LDA #$35    0-1
                       0x85, 0x01,        // STA $01     2-4
                       0xA9, 0xE8,        // LDA #$E8    5-6
                       0x8D, 0x04, 0xDD,  // STA $DD04   7-10
                       0xA9, 0x03,        // LDA #$03    11-12
                       0x8D, 0x05, 0xDD,  // STA $DD05   13-16  latch 1000
                       0xA9, 0x81,        // LDA #$81    17-18
                       0x8D, 0x0D, 0xDD,  // STA $DD0D   19-22
                       0xA9, 0x01,        // LDA #$01    23-24
                       0x8D, 0x0E, 0xDD,  // STA $DD0E   25-28  underflows in 1030 + 1001k
                       0x4C, 0x18, 0x10,  // JMP $1018
                   });
        load(HANDLER, {
                          0xEE, 0x00, 0x04,                                             // INC $0400
                          0xAD, uint8_t(c.handler_read), uint8_t(c.handler_read >> 8),  // LDA ...
                          0x40,                                                         // RTI
                      });
        set_vector(0xFFFA, HANDLER);
        ASSERT_EQ(cpu_run(1030 + 9 * 1001 + 500), RUN_LIMIT);  // ten underflows
        EXPECT_EQ(machine.ram[0x0400], c.expected_nmis) << std::hex << c.handler_read;
    }
}

TEST(ChipPrograms, Voice3ReadsAtTheAccessCycle) {
    const struct {
        uint32_t ttl;
        uint8_t osc3;
    } cases[] = {{SID_BUS_VALUE_CYCLES_8580, 10}, {SID_BUS_VALUE_CYCLES_6581, 9}};  // the 6581 shows the previous cycle
    for (const auto& c : cases) {
        start();
        machine.bus_value_ttl = c.ttl;
        load(MAIN, {
                       0xA9, 0xFF,        // LDA #$FF    0-1
                       0x8D, 0x0E, 0xD4,  // STA $D40E   2-5    frequency $00FF from 5 on
                       0x8D, 0x0F, 0xD4,  // STA $D40F   6-9    frequency $FFFF from 9 on
                       0xA9, 0x20,        // LDA #$20    10-11
                       0x8D, 0x12, 0xD4,  // STA $D412   12-15  sawtooth
                       0xAD, 0x1B, 0xD4,  // LDA $D41B   16-19  4 x $FF + 10 x $FFFF: OSC3 10
                       0x8D, 0x00, 0x04,  // STA $0400   20-23
                       0xAD, 0x1C, 0xD4,  // LDA $D41C   24-27  attack 0 since reset: ENV3 3
                       0x8D, 0x01, 0x04,  // STA $0401   28-31
                       0x02,              // JAM
                   });
        ASSERT_EQ(cpu_run(1000), RUN_JAM);
        EXPECT_EQ(machine.ram[0x0400], c.osc3);
        EXPECT_EQ(machine.ram[0x0401], 3);
        EXPECT_EQ(machine.osc3_env3_reads, 2u);
    }
}

}  // namespace
