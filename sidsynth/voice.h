#pragma once

// Oscillator and waveform generator of one SID voice (MOS 6581 / 8580).
//
// What it models, with the figures from the chips' data sheets and the
// register-level descriptions:
// - a 24-bit phase accumulator that adds the 16-bit frequency register on every
//   cycle, so the tone frequency is F x clock / 2^24;
// - 12-bit waveform outputs: sawtooth = accumulator bits 23-12; triangle =
//   bits 22-11, folded (inverted) while bit 23 is set; with ring modulation the
//   fold follows bit 23 XOR the preceding voice's bit 23; pulse = high while
//   bits 23-12 are at or above the 12-bit pulse width (and always high while the
//   test bit is set); noise = a 23-bit shift register (feedback bit 22 XOR bit 17)
//   clocked whenever accumulator bit 19 rises, whose bits 22, 20, 16, 13, 11, 7,
//   4, 2 drive output bits 11-4;
// - combined waveforms: the selected outputs share the DAC lines, so the result
//   is their AND, and then the output transistors of neighbouring bits pull a
//   set bit down when its neighbours are low. The 6581 pulls harder (a bit
//   survives only with both neighbours high), the 8580 weaker (one high
//   neighbour suffices), which gives the 8580 its louder combined waveforms.
//   Noise combined with another waveform writes the zero bits back into the
//   shift register, so such a mix falls silent until the test bit reloads it;
// - test bit: holds the accumulator at 0 and reloads the shift register with ones;
// - hard sync: the accumulator restarts on the cycle the preceding voice's
//   accumulator bit 23 rises (voice 1 follows voice 3, 2 follows 1, 3 follows 2);
// - no waveform selected: the DAC keeps showing the last output.
//
// The accumulators advance in blocks of up to kMaxBlockCycles cycles; within a
// block the bit-23 rise of a sync source is placed on its exact cycle, and bit
// 19 can rise at most once (16 x $FFFF < 2^20), so blocks lose no noise clocks.

#include <cstdint>

#include "sidsynth/sid.h"

constexpr uint32_t kAccumulatorMask = 0xFFFFFF;
constexpr uint32_t kAccumulatorMsb = 0x800000;
constexpr uint32_t kNoiseClockBit = 0x080000;    // accumulator bit 19 clocks the noise register
constexpr uint32_t kNoiseMask = 0x7FFFFF;        // 23-bit shift register
constexpr uint32_t kNoiseAfterTestBit = 0x7FFFFF;
constexpr uint32_t kNoisePowerOn = 0x7FFFF8;
constexpr uint32_t kWaveMax = 0xFFF;             // 12-bit waveform DAC
constexpr uint32_t kMaxBlockCycles = 16;         // longest block advanced in one go

// Control register bits ($04, $0B, $12).
constexpr uint32_t kControlGate = 0x01;
constexpr uint32_t kControlSync = 0x02;
constexpr uint32_t kControlRing = 0x04;
constexpr uint32_t kControlTest = 0x08;
constexpr uint32_t kControlTriangle = 0x10;
constexpr uint32_t kControlSawtooth = 0x20;
constexpr uint32_t kControlPulse = 0x40;
constexpr uint32_t kControlNoise = 0x80;

struct Oscillator {
    uint32_t accumulator;   // 24 bits
    uint32_t frequency;     // 16 bits
    uint32_t pulse_width;   // 12 bits
    uint32_t noise;         // 23-bit shift register
    uint32_t control;       // control register as written
    uint32_t held_output;   // last 12-bit output, shown while no waveform is selected
    uint32_t msb_rise_cycle;  // cycle (1..n) of the last block on which bit 23 rose, 0 if none
};

void oscillator_reset(Oscillator& osc);
void oscillator_write_control(Oscillator& osc, unsigned value);

// Advances all three accumulators by `cycles` (1..kMaxBlockCycles), with noise
// clocks and hard sync.
void oscillators_advance(Oscillator (&osc)[3], uint32_t cycles);

// The voice's 12-bit waveform output; `source` is the preceding voice (ring modulation).
uint32_t oscillator_output(Oscillator& osc, const Oscillator& source, chip_model model);

// The 8-bit value the chip shows in OSC3 ($1B) for this voice.
inline uint32_t oscillator_read(Oscillator& osc, const Oscillator& source, chip_model model) {
    return oscillator_output(osc, source, model) >> 4;
}
