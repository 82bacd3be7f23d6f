#pragma once

// Facts of the SID chip (MOS 6581 / 8580) that both the machine's register model and the
// sound engine rely on: register count, envelope timing, noise register seeds and how long
// the data bus holds a value. How each of them models the chip is left to its own unit.

#include <array>
#include <cstdint>

// $00-$18 are written, $19-$1C read; the chip decodes five address lines.
constexpr unsigned SID_WRITABLE_REGISTERS = 0x19;
constexpr unsigned SID_REGISTER_MASK = 0x1F;

// The voice control register's bits ($04, $0B, $12).
constexpr uint8_t SID_CONTROL_GATE = 0x01;
constexpr uint8_t SID_CONTROL_SYNC = 0x02;
constexpr uint8_t SID_CONTROL_RING = 0x04;
constexpr uint8_t SID_CONTROL_TEST = 0x08;
constexpr uint8_t SID_CONTROL_TRIANGLE = 0x10;
constexpr uint8_t SID_CONTROL_SAWTOOTH = 0x20;
constexpr uint8_t SID_CONTROL_PULSE = 0x40;
constexpr uint8_t SID_CONTROL_NOISE = 0x80;

// Each voice's 24-bit phase accumulator; its bit 19 clocks the voice's 23-bit noise register.
constexpr uint32_t SID_ACCUMULATOR_MASK = 0xFFFFFF;
constexpr uint32_t SID_ACCUMULATOR_MSB = 0x800000;
constexpr int SID_NOISE_CLOCK_BIT = 19;
constexpr uint32_t SID_NOISE_MASK = 0x7FFFFF;

// Cycles of one envelope rate period, by the attack, decay or release nibble.
constexpr std::array<uint32_t, 16> SID_ENVELOPE_RATE_PERIODS = {9,   32,  63,   95,   149,  220,   267,   313,
                                                                392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

// Rate periods per decay or release step at `level`: the chip's approximation of an
// exponential curve, slower as the level falls.
constexpr uint32_t sid_envelope_exponential_periods(unsigned level) {
    return level > 93 ? 1 : level > 54 ? 2 : level > 26 ? 4 : level > 14 ? 8 : level > 6 ? 16 : 30;
}

// The 23-bit noise register at power-on, and as the test bit leaves it.
constexpr uint32_t SID_NOISE_POWER_ON = 0x7FFFF8;
constexpr uint32_t SID_NOISE_AFTER_TEST = 0x7FFFFF;

// Cycles a value written to or read from the chip stays readable on its data bus; the write-only
// registers read as that value until it has faded. The 8580 holds it far longer.
constexpr uint32_t SID_BUS_VALUE_CYCLES_6581 = 7424;
constexpr uint32_t SID_BUS_VALUE_CYCLES_8580 = 663552;
