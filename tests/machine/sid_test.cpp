/*
 * Drives the emulated SID chips through sid_write and sid_read with explicit cycle numbers and
 * checks four things: which chip and register an address reaches, how long a value stays on the
 * data bus, and what OSC3 and ENV3 show. No clock runs in between; a register read must give the
 * state that belongs to its cycle. Cycle numbers therefore do not go backwards within a run, and a
 * test that needs an earlier cycle resets the machine first. Writes are observed through the
 * machine's write hook, which fills a shared list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "machine/memory.h"
#include "machine/sid.h"

namespace {

struct Captured {
    uint64_t cycle;
    int chip;
    int reg;
    uint8_t value;
    bool operator==(const Captured&) const = default;
};

// Global because the hook gets no context argument through which a test could pass its own list.
std::vector<Captured> captured;

void capture(uint64_t cycle, int chip, int reg, uint8_t value) { captured.push_back({cycle, chip, reg, value}); }

// The hook goes in after the reset, which would clear it. A `second_chip` of 0 leaves the machine
// with one chip.
void reset_with_capture(uint16_t second_chip = 0) {
    machine_reset(false, false);
    captured.clear();
    if (second_chip) sid_attach(1, second_chip);
    machine.sid_write_hook = capture;
}

TEST(SidCapture, WritesReachTheHookByMapping) {
    const struct {
        uint16_t second_chip;  // 0: one chip only
        uint16_t address;
        int chip;  // -1: not captured
        int reg;
    } cases[] = {
        {0, 0xD400, 0, 0x00},    {0, 0xD418, 0, 0x18},      {0, 0xD420, 0, 0x00},      {0, 0xD7F8, 0, 0x18},
        {0, 0xD419, -1, 0},      {0, 0xD5FF, -1, 0},        {0, 0xDE00, -1, 0},        {0xD420, 0xD420, 1, 0x00},
        {0xD420, 0xD43F, -1, 0}, {0xD420, 0xD438, 1, 0x18}, {0xD420, 0xD440, 0, 0x00}, {0xDE00, 0xDE04, 1, 0x04},
        {0xDE00, 0xDE20, -1, 0}, {0xDE00, 0xDFE0, -1, 0},   {0xE000, 0xD400, 0, 0x00},
    };
    for (const auto& c : cases) {
        reset_with_capture(c.second_chip);
        sid_write(c.address, 0x5A, 777);
        if (c.chip < 0) {
            EXPECT_TRUE(captured.empty()) << std::hex << c.address;
        } else {
            ASSERT_EQ(captured.size(), 1u) << std::hex << c.address;
            EXPECT_EQ(captured[0], (Captured{777, c.chip, c.reg, 0x5A})) << std::hex << c.address;
            EXPECT_EQ(machine.sid[c.chip].registers[c.reg], 0x5A);
        }
    }
}

TEST(SidCapture, ChipCountAndUnmappedReads) {
    reset_with_capture(0xDE00);
    EXPECT_EQ(machine.sid_count, 2);
    sid_attach(2, 0xD500);
    EXPECT_EQ(machine.sid_count, 3);
    EXPECT_EQ(sid_read(0xDE20, 10), 0xFF);
    sid_write(0xDE20, 0x12, 11);
    EXPECT_TRUE(captured.empty());
    // Still $FF and not the $12 just written: an address without a chip has no bus value to hold.
    EXPECT_EQ(sid_read(0xDE20, 12), 0xFF);
    sid_attach(1, 0x1000);  // outside the I/O area: attached, but no access reaches it
    // Attaching chip 1 again does not lower the count reached with chip 2.
    EXPECT_EQ(machine.sid_count, 3);
}

TEST(SidCapture, HookSeesTheOldRegisterValueUntilItReturns) {
    reset_with_capture();
    machine.sid_write_hook = [](uint64_t, int, int reg, uint8_t) {
        // Stores the register's content at the time of the call in the `reg` field, so the hook
        // can compare old and new value: $00 before the first write, $41 before the second.
        captured.push_back({0, 0, machine.sid[0].registers[reg], 0});
    };
    sid_write(0xD404, 0x41, 5);
    sid_write(0xD404, 0x40, 6);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].reg, 0x00);
    EXPECT_EQ(captured[1].reg, 0x41);
}

TEST(SidBus, ValueFadesAfterItsTimeToLive) {
    const struct {
        uint32_t ttl;
        uint64_t delay;
        uint8_t expected;
    } cases[] = {
        {SID_BUS_VALUE_CYCLES_6581, 0, 0x12},      {SID_BUS_VALUE_CYCLES_6581, 7424, 0x12},
        {SID_BUS_VALUE_CYCLES_6581, 7425, 0x00},   {SID_BUS_VALUE_CYCLES_8580, 7425, 0x12},
        {SID_BUS_VALUE_CYCLES_8580, 663552, 0x12}, {SID_BUS_VALUE_CYCLES_8580, 663553, 0x00},
    };
    for (const auto& c : cases) {
        machine_reset(false, false);
        machine.bus_value_ttl = c.ttl;
        sid_write(0xD405, 0x12, 100);
        EXPECT_EQ(sid_read(0xD405, 100 + c.delay), c.expected) << c.delay;
        EXPECT_EQ(sid_read(0xD41D, 100 + c.delay), c.expected) << c.delay;  // unused registers too
    }
}

TEST(SidBus, ReadRegistersRefreshTheBusValue) {
    machine_reset(false, false);
    sid_write(0xD405, 0x12, 100);
    EXPECT_EQ(sid_read(0xD419, 200), 0xFF);
    EXPECT_EQ(sid_read(0xD41A, 201), 0xFF);
    EXPECT_EQ(sid_read(0xD400, 202), 0xFF);
    EXPECT_EQ(sid_read(0xD400, 201 + 7424), 0xFF);  // the paddle read renewed its time
    // One cycle too late, counted from the paddle read at 201. Reading the write-only register
    // $D400 at 202 did not renew the value, or it would still be $FF here.
    EXPECT_EQ(sid_read(0xD400, 202 + 7424), 0x00);
}

TEST(SidBus, WritesAboveTheRegisterFileOnlyDriveTheBus) {
    reset_with_capture();
    sid_write(0xD41B, 0x77, 50);
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(sid_read(0xD401, 60), 0x77);
}

// Voice 3 with frequency `freq` from cycle 1 on (the frequency takes effect at its write).
void voice3(uint16_t freq, uint8_t control, uint16_t pulse_width = 0, uint32_t ttl = SID_BUS_VALUE_CYCLES_8580) {
    machine_reset(false, false);
    // Must follow the reset, which sets the 6581 value. It also picks the OSC3 timing: the 6581
    // shows the oscillator a cycle later than the 8580.
    machine.bus_value_ttl = ttl;
    sid_write(0xD410, uint8_t(pulse_width), 0);
    sid_write(0xD411, uint8_t(pulse_width >> 8), 0);
    sid_write(0xD412, control, 0);
    sid_write(0xD40E, uint8_t(freq), 0);
    // For a frequency with low byte 0, the accumulator stands still until this write and is then
    // frequency * (cycle - 1). With $0100, cycle 257 gives $010000, so OSC3 reads 1.
    sid_write(0xD40F, uint8_t(freq >> 8), 1);
}

TEST(SidOsc3, Waveforms) {
    const struct {
        uint16_t freq;
        uint8_t control;
        uint16_t pulse_width;
        uint64_t cycle;
        uint8_t expected;
    } cases[] = {
        {0x0100, 0x20, 0, 256, 0x00},  // sawtooth: accumulator 256 per cycle, OSC3 = bits 16-23
        {0x0100, 0x20, 0, 257, 0x01},
        {0x0100, 0x20, 0, 1 + 256 * 200, 200},
        {0x0100, 0x20, 0, 1 + 256 * 256, 0x00},   // 24-bit wrap
        {0x0100, 0x28, 0, 1000, 0x00},            // test bit holds the accumulator at 0
        {0x0100, 0x00, 0, 1000, 0x00},            // no waveform selected
        {0x0100, 0x10, 0, 1 + 0x4000, 0x80},      // triangle rising: accumulator $400000
        {0x0100, 0x10, 0, 1 + 0xC000, 0x7F},      // falling half is mirrored
        {0x0100, 0x40, 0x800, 1 + 0x7FFF, 0x00},  // pulse: low below the width
        {0x0100, 0x40, 0x800, 1 + 0x8000, 0xFF},
        {0x0100, 0x48, 0x800, 100, 0xFF},         // test bit forces the pulse high
        {0x0100, 0x60, 0x800, 1 + 0x9000, 0x90},  // combined waveforms AND together
        {0x0100, 0x88, 0, 100, 0xFF},             // noise register all ones under the test bit
    };
    for (const auto& c : cases) {
        voice3(c.freq, c.control, c.pulse_width);
        EXPECT_EQ(sid_read(0xD41B, c.cycle), c.expected) << std::hex << int(c.control) << " at " << std::dec << c.cycle;
    }
}

TEST(SidOsc3, The6581ShowsTheOscillatorOneCycleLate) {
    voice3(0x0100, 0x20, 0, SID_BUS_VALUE_CYCLES_6581);
    EXPECT_EQ(sid_read(0xD41B, 257), 0x00);
    EXPECT_EQ(sid_read(0xD41B, 258), 0x01);
    voice3(0x0100, 0x20, 0, SID_BUS_VALUE_CYCLES_8580);
    EXPECT_EQ(sid_read(0xD41B, 257), 0x01);
}

// The noise register shifted n times, one step at a time.
uint32_t noise_after(uint32_t r, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) r = ((r << 1) & 0x7FFFFE) | (((r >> 22) ^ (r >> 17)) & 1);
    return r;
}

uint8_t noise_byte(uint32_t r) {
    // Output bit i comes from register bit taps[i]. The lowest tap is bit 2, so after all ones the
    // first two shifts do not show in the byte and the third makes it $FE.
    const int taps[8] = {2, 4, 7, 11, 13, 16, 20, 22};
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) out = uint8_t(out | (((r >> taps[i]) & 1) << i));
    return out;
}

TEST(SidOsc3, NoiseClocksWhenBit19Rises) {
    // Frequency $1000: bit 19 rises 128 cycles after the test bit is released, then every 256.
    const uint64_t period = (1ull << 23) - 1;
    for (uint64_t clocks : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{8}, uint64_t{255},
                            uint64_t{1000}, uint64_t{123457}, period, period + 3}) {
        voice3(0x1000, 0x88);
        sid_write(0xD412, 0x80, 10);  // release the test bit: accumulator 0, register all ones
        // Bit 19 is $80000 / $1000 = 128 cycles away from the release at 10, so it rises at 138.
        // The read comes one cycle later: 139 for one clock, 395 for two. Cycle 137 lies just
        // before the first rise.
        const uint64_t cycle = clocks == 0 ? 137 : 10 + 1 + 128 + 256 * (clocks - 1);
        EXPECT_EQ(sid_read(0xD41B, cycle), noise_byte(noise_after(0x7FFFFF, clocks))) << clocks;
        // Checks the register itself too, because different states can give the same byte.
        EXPECT_EQ(machine.sid[0].noise, noise_after(0x7FFFFF, clocks)) << clocks;
    }
}

TEST(SidOsc3, AdvanceDoesNotDependOnHowOftenItIsRead) {
    for (uint8_t control : {0x80, 0x10, 0x20, 0x40}) {
        voice3(0xFFFF, control, 0x123);
        // Advances in small steps with results thrown away; the second run must reach the same
        // state in a single jump.
        for (uint64_t cycle = 2; cycle < 200'000; cycle += 13) sid_read(0xD41B, cycle);
        const uint8_t often = sid_read(0xD41B, 200'000);
        const uint32_t noise = machine.sid[0].noise;
        voice3(0xFFFF, control, 0x123);
        EXPECT_EQ(sid_read(0xD41B, 200'000), often) << int(control);
        EXPECT_EQ(machine.sid[0].noise, noise);
    }
}

TEST(SidOsc3, NoiseStartsFromItsPowerOnPattern) {
    machine_reset(false, false);
    // Differs from the $7FFFFF that the test bit loads; attaching a chip sets the same start
    // value.
    EXPECT_EQ(machine.sid[0].noise, 0x7FFFF8u);
    sid_attach(1, 0xD420);
    EXPECT_EQ(machine.sid[1].noise, 0x7FFFF8u);
}

// Attack 0 and decay 0 (9 cycles per step), sustain 8, release 0, gate set in cycle 0.
void envelope(uint8_t attack_decay, uint8_t sustain_release) {
    machine_reset(false, false);
    sid_write(0xD413, attack_decay, 0);
    sid_write(0xD414, sustain_release, 0);
    // The gate comes last so that the attack starts with the rates already set.
    sid_write(0xD412, 0x01, 0);
}

TEST(SidEnv3, AttackDecaySustain) {
    const struct {
        uint64_t cycle;
        uint8_t expected;
    } cases[] = {
        {8, 0},      {9, 1},      {18, 2},      {2294, 254},  {2295, 255},
        {2303, 255}, {2304, 254}, {3366, 0x88}, {3365, 0x89}, {1'000'000, 0x88},
    };
    for (const auto& c : cases) {
        envelope(0x00, 0x80);
        EXPECT_EQ(sid_read(0xD41C, c.cycle), c.expected) << c.cycle;
    }
}

TEST(SidEnv3, ReleaseSlowsDownAsTheCounterFalls) {
    // From 255 with release period 9: one step per 9 cycles above 93, then 18, 36, 72,
    // 144 and finally 270 cycles per step.
    envelope(0x00, 0xF0);  // sustain at 255
    // By cycle 3000 the counter has long rested at 255. The times below count from this write, so
    // the step period starts afresh here.
    sid_write(0xD412, 0x00, 3000);
    const uint64_t to_93 = (255 - 93) * 9;
    const uint64_t to_54 = to_93 + (93 - 54) * 18;
    const uint64_t to_26 = to_54 + (54 - 26) * 36;
    const uint64_t to_14 = to_26 + (26 - 14) * 72;
    const uint64_t to_6 = to_14 + (14 - 6) * 144;
    const struct {
        uint64_t after;
        uint8_t expected;
    } cases[] = {
        {0, 255},
        {9, 254},
        {to_93, 93},
        {to_93 + 17, 93},
        {to_93 + 18, 92},
        {to_54, 54},
        {to_54 + 36, 53},
        {to_26, 26},
        {to_26 + 72, 25},
        {to_14, 14},
        {to_14 + 144, 13},
        {to_6, 6},
        {to_6 + 269, 6},
        {to_6 + 270, 5},
        {to_6 + 6 * 270 - 1, 1},
        {to_6 + 6 * 270, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sid_read(0xD41C, 3000 + c.after), c.expected) << c.after;
    // At zero the counter stops and does not wrap to 255.
    EXPECT_EQ(sid_read(0xD41C, 10'000'000), 0);
}

// ENV3 read every `stride` cycles, with the gate released in cycle 50000.
std::vector<uint8_t> envelope_trace(uint8_t attack_decay, uint64_t stride) {
    envelope(attack_decay, 0x4A);
    constexpr uint64_t release = 50'000;
    bool released = false;
    std::vector<uint8_t> trace;
    for (uint64_t cycle = 1; cycle <= 3'000'000; cycle += stride) {
        if (!released && cycle >= release) {
            // Stamped with the fixed release cycle, not the loop's, so that traces with different
            // strides describe the same envelope. It is done before the read, which already lies
            // at or past that cycle.
            sid_write(0xD412, 0x00, release);
            released = true;
        }
        trace.push_back(sid_read(0xD41C, cycle));
    }
    return trace;
}

TEST(SidEnv3, LazyAdvanceMatchesStepwise) {
    for (uint8_t ad : {0x00, 0x35, 0x9A, 0x5F}) {
        const std::vector<uint8_t> often = envelope_trace(ad, 997);
        // The stride is 37 times as long, so sample i falls on the same cycle as sample 37 * i of
        // the dense trace.
        const std::vector<uint8_t> seldom = envelope_trace(ad, 997 * 37);
        for (size_t i = 0; i < seldom.size(); ++i) EXPECT_EQ(seldom[i], often[i * 37]) << int(ad) << " at " << i;
        // Three million cycles are enough for the release to run out at these settings.
        EXPECT_EQ(often.back(), 0);
    }
}

TEST(SidEnv3, ClimbsAtTheAttackRateBeforeAnyGate) {
    machine_reset(false, false);
    sid_write(0xD413, 0x10, 0);  // attack 1: 32 cycles per step
    const struct {
        uint64_t cycle;
        // The gate bit is never set, yet the counter climbs: 160 / 32 = 5 steps, and the peak
        // comes at 32 * 255 cycles.
        uint8_t expected;
    } cases[] = {{31, 0}, {32, 1}, {160, 5}, {32 * 255, 255}};
    for (const auto& c : cases) EXPECT_EQ(sid_read(0xD41C, c.cycle), c.expected) << c.cycle;
}

TEST(SidEnv3, GateChangeKeepsTheCounter) {
    envelope(0x00, 0x00);  // sustain 0: decays to 0 after the peak
    // 900 / 9 = 100 steps of attack. The level stays above 93 below, so release also takes 9
    // cycles per step.
    EXPECT_EQ(sid_read(0xD41C, 900), 100);
    sid_write(0xD412, 0x00, 900);  // release from 100
    EXPECT_EQ(sid_read(0xD41C, 909), 99);
    sid_write(0xD412, 0x01, 909);  // attack again from 99
    EXPECT_EQ(sid_read(0xD41C, 918), 100);
}

TEST(SidReads, Osc3Env3ReadsAreCounted) {
    machine_reset(false, false);
    sid_attach(1, 0xDE00);
    // The first five count: OSC3 and ENV3 of chip 0, their repeats at $D43B and $D7FC, and OSC3 of
    // chip 1. The others are different registers or, at $DE3B, no chip at all.
    for (uint16_t address : {0xD41B, 0xD41C, 0xD43B, 0xD7FC, 0xDE1B, 0xD41D, 0xD41A, 0xDE3B, 0xD400})
        sid_read(address, 10);
    EXPECT_EQ(machine.osc3_env3_reads, 5u);
}

}  // namespace
