#include <gtest/gtest.h>

#include "machine/cia.h"
#include "machine/memory.h"
#include "machine/vic.h"

namespace {

constexpr int D011 = 0x11, D012 = 0x12, D019 = 0x19, D01A = 0x1A;

// PAL: frame 0 began at cycle -10672, so frame 1 begins at 19656 - 10672.
constexpr int64_t PAL_FRAME = 63 * 312;
constexpr int64_t PAL_FRAME1 = PAL_FRAME - 10672;
constexpr int64_t NTSC_FRAME = 65 * 263;
constexpr int64_t NTSC_FRAME1 = NTSC_FRAME - 2090;

uint64_t pal_line(int64_t frame_start, int line, int cycle_in_line = 0) {
    return uint64_t(frame_start + line * 63 + cycle_in_line);
}

TEST(VicBeam, RasterRegistersFollowTheCycle) {
    const struct {
        bool ntsc;
        uint64_t cycle;
        uint8_t d012;
        uint8_t d011_bit7;
    } cases[] = {
        {false, 0, 0xA9, 0x00},
        {true, 0, 0x20, 0x00},
        {false, 37, 0xA9, 0x00},  // line 169 ends after its cycle 62
        {false, 38, 0xAA, 0x00},
        {false, pal_line(PAL_FRAME1, 0), 0x00, 0x00},
        {false, pal_line(PAL_FRAME1, 0) - 1, 0x37, 0x80},  // line 311
        {false, pal_line(PAL_FRAME1, 256), 0x00, 0x80},
        {true, uint64_t(NTSC_FRAME1 + 262 * 65), 0x06, 0x80},
        {true, uint64_t(NTSC_FRAME1 + 17095 * 1000), 0x00, 0x00},
    };
    for (const auto& c : cases) {
        machine_reset(c.ntsc, false);
        EXPECT_EQ(vic_read(D012, c.cycle), c.d012) << c.cycle;
        EXPECT_EQ(vic_read(D011, c.cycle) & 0x80, c.d011_bit7) << c.cycle;
    }
}

TEST(VicRaster, MatchCycles) {
    const struct {
        bool ntsc;
        uint16_t compare;
        uint64_t expected;
    } cases[] = {
        {false, 0, pal_line(PAL_FRAME1, 0) + 1},  // line 0 matches one cycle late
        {false, 1, pal_line(PAL_FRAME1, 1)},
        {false, 170, pal_line(0 - 10672, 170)},
        {false, 311, pal_line(0 - 10672, 311)},
        {false, 169, pal_line(PAL_FRAME1, 169)},  // already inside line 169 at cycle 0
        {true, 0, uint64_t(NTSC_FRAME1 + 1)},
        {true, 262, uint64_t(NTSC_FRAME1 - 65)},
        {false, 312, CYCLE_NONE},
        {false, 511, CYCLE_NONE},
        {true, 263, CYCLE_NONE},
        {true, 311, CYCLE_NONE},
    };
    for (const auto& c : cases) {
        machine_reset(c.ntsc, false);
        vic_preset(uint8_t(0x1B | ((c.compare >> 1) & 0x80)), uint8_t(c.compare), 0x01);
        EXPECT_EQ(machine.vic.raster_irq_next, c.expected) << c.compare;
        EXPECT_EQ(machine.next_event_cycle, c.expected) << c.compare;
        if (c.expected == CYCLE_NONE) continue;
        events_update(c.expected - 1);
        EXPECT_EQ(machine.irq_line, 0) << c.compare;
        events_update(c.expected);
        EXPECT_EQ(machine.irq_line, 1) << c.compare;
        EXPECT_EQ(machine.irq_since, c.expected) << c.compare;
        EXPECT_EQ(vic_read(D019, c.expected + 5), 0xF1);
    }
}

TEST(VicRaster, OneInterruptPerFrameWithAcknowledge) {
    machine_reset(false, false);
    vic_preset(0x1B, 0x00, 0x01);
    const uint64_t first = pal_line(PAL_FRAME1, 0) + 1;
    for (uint64_t frame = 0; frame < 3; ++frame) {
        const uint64_t match = first + frame * PAL_FRAME;
        EXPECT_EQ(machine.next_event_cycle, match);
        events_update(match + 40);
        EXPECT_EQ(machine.irq_since, match);
        vic_write(D019, vic_read(D019, match + 100), match + 101);
        EXPECT_EQ(machine.irq_line, 0);
    }
}

TEST(VicRaster, MaskedMatchSetsTheFlagAtTheNextAccess) {
    machine_reset(false, false);
    vic_preset(0x1B, 0x00, 0x00);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);
    const uint64_t match = pal_line(PAL_FRAME1, 0) + 1;
    EXPECT_EQ(vic_read(D019, match - 1), 0x70);
    EXPECT_EQ(vic_read(D019, match + 5 * PAL_FRAME), 0x71);
    // Enabling the mask with the flag set asserts in the write cycle.
    vic_write(D01A, 0x01, match + 5 * PAL_FRAME + 10);
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, match + 5 * PAL_FRAME + 10);
    EXPECT_EQ(vic_read(D01A, match + 5 * PAL_FRAME + 11), 0xF1);
}

// A register that steers no interrupt (here the border colour) is only stored while the next
// match lies ahead; written after a match, the access still brings the interrupt state up to date.
TEST(VicRaster, PlainRegisterWritesBeforeAndAfterAMatch) {
    machine_reset(false, false);
    vic_preset(0x1B, 0x00, 0x01);
    const uint64_t match = pal_line(PAL_FRAME1, 0) + 1;
    vic_write(0x20, 0x05, match - 1);
    EXPECT_EQ(vic_read(0x20, match - 1), 0xF5);
    EXPECT_EQ(machine.irq_line, 0);
    EXPECT_EQ(machine.next_event_cycle, match);
    vic_write(0x20, 0x06, match + 3);
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, match);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);  // asserted: nothing further until acknowledged
    EXPECT_EQ(vic_read(D019, match + 4), 0xF1);
}

TEST(VicRaster, CompareWriteToTheCurrentLineFlagsAtOnce) {
    machine_reset(false, false);
    vic_preset(0x1B, 0x00, 0x01);
    vic_write(D012, 0xA9, 10);  // the beam is in line 169 ($A9)
    EXPECT_EQ(machine.irq_line, 1);
    EXPECT_EQ(machine.irq_since, 10u);
    EXPECT_EQ(machine.vic.raster_irq_next, pal_line(PAL_FRAME1, 169));
    vic_write(D019, 0xFF, 20);
    EXPECT_EQ(vic_read(D019, 21), 0x70);
    EXPECT_EQ(machine.irq_line, 0);
    // Writing the same compare again changes nothing and sets no flag.
    vic_write(D012, 0xA9, 22);
    EXPECT_EQ(vic_read(D019, 23), 0x70);
    // $D011 bit 7 moves the compare to line 256 + $A9, which PAL does not have.
    vic_write(D011, 0x9B, 24);
    EXPECT_EQ(machine.vic.raster_compare, 0x1A9);
    EXPECT_EQ(machine.vic.raster_irq_next, CYCLE_NONE);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);
}

TEST(VicRegisters, ReadValues) {
    const struct {
        int reg;
        uint8_t written;
        uint8_t expected;
    } cases[] = {
        {0x00, 0x5A, 0x5A}, {0x13, 0x5A, 0x00}, {0x14, 0x5A, 0x00}, {0x15, 0x5A, 0x5A}, {0x16, 0x05, 0xC5},
        {0x18, 0x14, 0x15}, {0x1A, 0x03, 0xF3}, {0x1B, 0x5A, 0x5A}, {0x1E, 0x5A, 0x00}, {0x1F, 0x5A, 0x00},
        {0x20, 0x0E, 0xFE}, {0x2E, 0x01, 0xF1}, {0x2F, 0x00, 0xFF}, {0x3F, 0x00, 0xFF},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        vic_write(c.reg, c.written, 100);
        EXPECT_EQ(vic_read(c.reg, 101), c.expected) << "reg " << c.reg;
    }
}

// The first stall window at or after a cycle, as the CPU's read-stall check sees it.
void expect_window(uint64_t cycle, uint64_t line_start) {
    badline_next(cycle);
    EXPECT_EQ(machine.badline_start, line_start + 11) << cycle;
    EXPECT_EQ(machine.badline_end, line_start + 54) << cycle;
}

TEST(VicBadLines, WindowPositions) {
    const struct {
        uint8_t d011;
        uint64_t cycle;
        uint64_t bad_line_start;
    } cases[] = {
        {0x1B, 0, pal_line(0 - 10672, 0xAB)},
        {0x1B, pal_line(PAL_FRAME1, 0x33, 20), pal_line(PAL_FRAME1, 0x33)},  // a read in cycle 20 waits for 54
        {0x1B, pal_line(PAL_FRAME1, 0x33, 53), pal_line(PAL_FRAME1, 0x33)},
        {0x1B, pal_line(PAL_FRAME1, 0x33, 54), pal_line(PAL_FRAME1, 0x3B)},
        {0x1B, pal_line(PAL_FRAME1, 0x2A), pal_line(PAL_FRAME1, 0x33)},
        {0x1B, pal_line(0 - 10672, 0xF3, 54), pal_line(PAL_FRAME1, 0x33)},  // after the last one of the frame
        {0x18, pal_line(PAL_FRAME1, 0x10), pal_line(PAL_FRAME1, 0x30)},
        {0x1F, pal_line(PAL_FRAME1, 0xF0), pal_line(PAL_FRAME1, 0xF7)},
        {0x1C, pal_line(PAL_FRAME1, 0xF5), pal_line(PAL_FRAME1 + PAL_FRAME, 0x34)},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        vic_preset(c.d011, 0x00, 0x00);
        expect_window(c.cycle, c.bad_line_start);
    }
}

TEST(VicBadLines, NtscWindow) {
    machine_reset(true, false);
    vic_preset(0x1B, 0x00, 0x00);
    const uint64_t line_33 = uint64_t(NTSC_FRAME1 + 0x33 * 65);
    expect_window(line_33 + 30, line_33);
}

TEST(VicBadLines, WindowStartsNotBeforeCycleZero) {
    // PAL cycle 0 is cycle 25 of line $A9, a bad line with YSCROLL 1: its window began
    // before the machine did.
    machine_reset(false, false);
    vic_preset(0x19, 0x00, 0x00);
    EXPECT_EQ(machine.badline_start, 0u);
    EXPECT_EQ(machine.badline_end, 54u - 25);
}

TEST(VicBadLines, DisplayEnableIsLatchedInLine30) {
    const struct {
        uint8_t before;
        uint8_t after;
        int write_line;
        bool this_frame;  // bad lines remain in the frame of the write
        bool next_frame;
    } cases[] = {
        {0x1B, 0x0B, 0x40, true, false},   // clearing DEN after line $30 keeps this frame's bad lines
        {0x0B, 0x1B, 0x30, true, true},    // setting it during line $30 counts for this frame
        {0x0B, 0x1B, 0x31, false, true},   // one line later it does not
        {0x1B, 0x0B, 0x20, false, false},  // before line $30 it simply follows the bit
        {0x0B, 0x1B, 0x10, true, true},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        vic_preset(c.before, 0x00, 0x00);
        const uint64_t write_cycle = pal_line(PAL_FRAME1, c.write_line, 5);
        vic_write(D011, c.after, write_cycle);
        const uint64_t in_frame = pal_line(PAL_FRAME1, 0x50);
        const uint64_t next_frame = pal_line(PAL_FRAME1 + PAL_FRAME, 0x33);
        badline_next(in_frame);
        if (c.this_frame)
            EXPECT_EQ(machine.badline_end, pal_line(PAL_FRAME1, 0x53, 54)) << c.write_line;
        else if (c.next_frame)
            EXPECT_EQ(machine.badline_end, next_frame + 54) << c.write_line;
        else
            EXPECT_EQ(machine.badline_end, CYCLE_NONE) << c.write_line;
        badline_next(pal_line(PAL_FRAME1, 0xF8));
        EXPECT_EQ(machine.badline_end, c.next_frame ? next_frame + 54 : CYCLE_NONE) << c.write_line;
    }
}

TEST(VicBadLines, NoneInFlatMode) {
    machine_reset(false, false);
    vic_preset(0x1B, 0x00, 0x00);
    machine.flat_memory = 1;
    badline_next(100);
    EXPECT_EQ(machine.badline_start, CYCLE_NONE);
    EXPECT_EQ(machine.badline_end, CYCLE_NONE);
}

}  // namespace
