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
// The accumulators advance in blocks of up to MAX_BLOCK_CYCLES cycles; within a
// block the bit-23 rise of a sync source is placed on its exact cycle, and bit
// 19 can rise at most once (16 x $FFFF < 2^20), so blocks lose no noise clocks.

#include <array>
#include <cstdint>

#include "c64/sid_chip.h"
#include "sidsynth/sid.h"

constexpr uint32_t NOISE_CLOCK_MASK = uint32_t{1} << SID_NOISE_CLOCK_BIT;
constexpr uint32_t WAVE_MAX = 0xFFF;       // 12-bit waveform DAC
constexpr uint32_t MAX_BLOCK_CYCLES = 16;  // longest block advanced in one go
static_assert(MAX_BLOCK_CYCLES * 0xFFFF < (1u << 20), "bit 19 may rise only once per block");
static_assert(MAX_BLOCK_CYCLES * 0xFFFF < SID_ACCUMULATOR_MSB, "bit 23 may rise only once per block");

// Each voice has seven registers, voice 1 at $00, voice 2 at $07, voice 3 at $0E.
constexpr unsigned REGISTERS_PER_VOICE = 7;
constexpr unsigned VOICE_REGISTERS_END = 3 * REGISTERS_PER_VOICE;
enum VoiceRegister : unsigned {
    VOICE_FREQUENCY_LOW,
    VOICE_FREQUENCY_HIGH,
    VOICE_PULSE_WIDTH_LOW,
    VOICE_PULSE_WIDTH_HIGH,
    VOICE_CONTROL,
    VOICE_ATTACK_DECAY,
    VOICE_SUSTAIN_RELEASE,
};

struct Oscillator {
    uint32_t accumulator;     // 24 bits
    uint32_t frequency;       // 16 bits
    uint32_t pulse_width;     // 12 bits
    uint32_t noise;           // 23-bit shift register
    uint32_t control;         // control register as written
    uint32_t held_output;     // last 12-bit output, shown while no waveform is selected
    uint32_t msb_rise_cycle;  // cycle (1..n) of the last block on which bit 23 rose, 0 if none
};

constexpr int WAVE_BITS = 12;
constexpr uint32_t WAVE_COUNT = 1u << WAVE_BITS;

// Combined-waveform pull-down of each chip, indexed by the AND of the outputs.
extern const std::array<uint16_t, WAVE_COUNT> PULL_DOWN_6581;
extern const std::array<uint16_t, WAVE_COUNT> PULL_DOWN_8580;

void oscillator_reset(Oscillator& osc);
void oscillator_write_control(Oscillator& osc, unsigned value);
uint32_t noise_write_back(uint32_t noise, uint32_t output);

inline uint32_t noise_output(uint32_t noise) {
    return ((noise >> 11) & 0x800) | ((noise >> 10) & 0x400) | ((noise >> 7) & 0x200) | ((noise >> 5) & 0x100) |
           ((noise >> 4) & 0x080) | ((noise >> 1) & 0x040) | ((noise << 1) & 0x020) | ((noise << 2) & 0x010);
}

inline uint32_t clock_noise(uint32_t noise) {
    uint32_t feedback = ((noise >> 22) ^ (noise >> 17)) & 1;
    return ((noise << 1) & SID_NOISE_MASK) | feedback;
}

// `times` (1..NOISE_CLOCKS_AT_ONCE) clocks in one step: the feedback bits of the first 18
// clocks come from bits 22..5 and 17..0 as they stand, before any new bit reaches bit 17.
constexpr uint32_t NOISE_CLOCKS_AT_ONCE = 18;
inline uint32_t clock_noise_times(uint32_t noise, uint32_t times) {
    const uint32_t feedback = ((noise >> (23 - times)) ^ (noise >> (18 - times))) & ((1u << times) - 1);
    return ((noise << times) & SID_NOISE_MASK) | feedback;
}

// Advances all three accumulators by `cycles` (1..MAX_BLOCK_CYCLES), with noise
// clocks and hard sync.
inline void oscillators_advance(Oscillator (&osc)[3], uint32_t cycles) {
    for (Oscillator& o : osc) {
        o.msb_rise_cycle = 0;
        if (o.control & SID_CONTROL_TEST) continue;
        uint32_t before = o.accumulator;
        uint32_t after = before + o.frequency * cycles;
        if (!(before & SID_ACCUMULATOR_MSB) && (after & SID_ACCUMULATOR_MSB)) {
            o.msb_rise_cycle = cycles == 1 ? 1 : (SID_ACCUMULATOR_MSB - before + o.frequency - 1) / o.frequency;
        }
        // Bit 19 rises at most once per block; counting half-period crossings
        // also catches a rise and fall within the same block.
        if (((after + NOISE_CLOCK_MASK) >> 20) != ((before + NOISE_CLOCK_MASK) >> 20)) {
            o.noise = clock_noise(o.noise);
        }
        o.accumulator = after & SID_ACCUMULATOR_MASK;
    }
    // Hard sync from the free-running rise times of the sources. A target whose
    // own rise would come after its restart does not rise in this block.
    if (!((osc[0].control | osc[1].control | osc[2].control) & SID_CONTROL_SYNC)) return;
    uint32_t source_rise[3] = {osc[2].msb_rise_cycle, osc[0].msb_rise_cycle, osc[1].msb_rise_cycle};
    for (int v = 0; v < 3; ++v) {
        Oscillator& o = osc[v];
        uint32_t rise = source_rise[v];
        if (!(o.control & SID_CONTROL_SYNC) || rise == 0 || (o.control & SID_CONTROL_TEST)) continue;
        o.accumulator = (o.frequency * (cycles - rise)) & SID_ACCUMULATOR_MASK;
        if (o.msb_rise_cycle > rise) o.msb_rise_cycle = 0;
    }
}

// The 12-bit waveform of the selected outputs (control bits 4-7 not all clear), before
// the noise write-back; `source_acc` is the preceding voice's accumulator (ring modulation).
inline uint32_t waveform_output(uint32_t control, uint32_t acc, uint32_t source_acc, uint32_t pulse_width,
                                uint32_t noise, const uint16_t* pull_down) {
    uint32_t result = WAVE_MAX;
    int selected = 0;
    if (control & SID_CONTROL_TRIANGLE) {
        uint32_t fold = (control & SID_CONTROL_RING) ? acc ^ source_acc : acc;
        uint32_t mirror = (fold & SID_ACCUMULATOR_MSB) ? SID_ACCUMULATOR_MASK : 0;
        result &= ((acc ^ mirror) >> 11) & WAVE_MAX;
        ++selected;
    }
    if (control & SID_CONTROL_SAWTOOTH) {
        result &= acc >> 12;
        ++selected;
    }
    if (control & SID_CONTROL_PULSE) {
        bool high = (control & SID_CONTROL_TEST) || (acc >> 12) >= pulse_width;
        if (!high) result = 0;
        ++selected;
    }
    if (selected > 1) result = pull_down[result];
    if (control & SID_CONTROL_NOISE) {
        result &= noise_output(noise);
        if (selected > 0) result = pull_down[result];
    }
    return result;
}

inline const uint16_t* pull_down_table(chip_model model) {
    return model == MOS6581 ? PULL_DOWN_6581.data() : PULL_DOWN_8580.data();
}

// Noise combined with another waveform: the output is written back into the shift register.
inline bool noise_combined(uint32_t control) {
    return (control & SID_CONTROL_NOISE) &&
           (control & (SID_CONTROL_TRIANGLE | SID_CONTROL_SAWTOOTH | SID_CONTROL_PULSE));
}

// The voice's 12-bit waveform output; `source` is the preceding voice (ring modulation).
inline uint32_t oscillator_output(Oscillator& osc, const Oscillator& source, chip_model model) {
    uint32_t control = osc.control;
    if (!(control & 0xF0)) return osc.held_output;
    uint32_t result = waveform_output(control, osc.accumulator, source.accumulator, osc.pulse_width, osc.noise,
                                      pull_down_table(model));
    if (noise_combined(control)) osc.noise = noise_write_back(osc.noise, result);
    osc.held_output = result;
    return result;
}

// Runs of blocks, given by ends[k], the cycles from a batch's start to the end of block k, for a
// run that starts `start` cycles into the batch (count >= 1): the accumulator (and, unless
// `noise` is null, the shift register) after each block, for a voice that no other voice
// restarts by hard sync this run.
void oscillator_run(Oscillator& osc, const uint32_t* ends, int count, uint32_t* acc, uint32_t* noise,
                    uint32_t start = 0);

// The same for all three voices block by block, with hard sync.
void oscillators_run_synced(Oscillator (&osc)[3], const uint32_t* ends, int count, uint32_t* const (&acc)[3],
                            uint32_t* const (&noise)[3], uint32_t start = 0);

// What a write to one of the voice's registers does to its oscillator.
void oscillator_write(Oscillator& osc, unsigned field, unsigned value);

// The 8-bit value the chip shows in OSC3 ($1B) for this voice.
inline uint32_t oscillator_read(Oscillator& osc, const Oscillator& source, chip_model model) {
    return oscillator_output(osc, source, model) >> 4;
}
