#pragma once

// The SID's analogue stages: the multimode filter and the C64's output stage.
//
// Filter: a 2-pole state-variable filter with low-, band- and high-pass
// outputs, integrated with the trapezoidal rule (pre-warped, so the cutoff is
// exact and the filter stays stable for any block length). Cutoff from the
// 11-bit register value x = reg / 2047:
// - 8580: close to linear, 30 Hz + x * 11970 Hz (about 30 Hz to 12 kHz, as
//   measured on the 8580's linear cutoff DAC);
// - 6581: the FET-controlled curve, flat near 200 Hz at the bottom and rising
//   steeply towards the top, modelled as 220 Hz + 17800 Hz * (e^(3.6 x) - 1) /
//   (e^3.6 - 1): about 950 Hz at a quarter, 2.7 kHz at half, 18 kHz at the top.
// Resonance (4 bits) sets the damping 1/Q: 8580: 1/Q = sqrt(2) * 2^(-res/8)
// (Q 0.71 to 2.6, the 8580's binary-weighted resonance resistors); 6581: 1/Q
// falls linearly from sqrt(2) to 0.51 (Q 0.71 to 1.96, the weaker 6581 resonance).
// The band-pass output is the first integrator (gain Q at the cutoff), as on the chip.
//
// External filter: the C64's output stage behind the chip: a one-pole
// low-pass at about 16 kHz (RC 10 kOhm / 1 nF) and a one-pole high-pass at
// about 16 Hz (the 10 uF coupling capacitor into 1 kOhm).
//
// Both are advanced in blocks of 1..FILTER_MAX_BLOCK cycles with coefficients
// prepared per block length, so a write costs a handful of tan/exp calls and a
// block costs a few multiplications.

#include <cstdint>

#include "sidsynth/sid.h"

constexpr int FILTER_MAX_BLOCK = 16;
constexpr double EXTERNAL_LOW_PASS_HZ = 15915.0;  // 1 / (2 pi 10k 1n)
constexpr double EXTERNAL_HIGH_PASS_HZ = 15.9;    // 1 / (2 pi 1k 10u)

// Mode bits of $D418 (upper nibble, shifted down).
constexpr unsigned FILTER_LOW_PASS = 0x1;
constexpr unsigned FILTER_BAND_PASS = 0x2;
constexpr unsigned FILTER_HIGH_PASS = 0x4;

double filter_cutoff_hz(chip_model model, unsigned cutoff_register);
double filter_q(chip_model model, unsigned resonance);

// One block of the trapezoidal filter written as a state update,
// s' = A s + B x and y = C s + D x, so a cycle costs one multiply-add deep
// recurrence instead of the integrators' chain.
struct FilterStep {
    double in_1, s1_1, s2_1;  // s1' = in_1 x + s1_1 s1 + s2_1 s2
    double in_2, s1_2, s2_2;  // s2'
};

// The high-, band- and low-pass outputs of one block in the same form; the selected
// outputs are their sum.
struct FilterTaps {
    double hx, h1, h2;
    double bx, b1, b2;
    double lx, l1, l2;
};

struct FilterOutput {
    double in_out, s1_out, s2_out;
};

constexpr int FILTER_MODES = 8;

struct Filter {
    double s1, s2;                   // integrator states (trapezoidal form)
    unsigned mode;                   // $D418 bits 4-6, shifted down
    double g[FILTER_MAX_BLOCK + 1];  // tan(pi fc T) for a block of T cycles
    double damping;                  // 1/Q
    FilterStep step[FILTER_MAX_BLOCK + 1];
    FilterTaps taps[FILTER_MAX_BLOCK + 1];
    // Output coefficients per mode, made when a mode is first used after a cutoff change:
    // players that switch modes fast switch between the same few.
    FilterOutput output[FILTER_MODES][FILTER_MAX_BLOCK + 1];
    unsigned outputs_made;  // bit m: output[m] belongs to the current cutoff
};

void filter_reset(Filter& f);
void filter_set_mode(Filter& f, unsigned mode_bits);
void filter_set_cutoff(Filter& f, chip_model model, unsigned cutoff_register, unsigned resonance, double clock_freq);

// One block on the states s1 and s2; returns the filter output.
inline double filter_step(const FilterStep& c, const FilterOutput& o, double input, double& s1, double& s2) {
    double out = o.in_out * input + o.s1_out * s1 + o.s2_out * s2;
    double next1 = c.in_1 * input + c.s1_1 * s1 + c.s2_1 * s2;
    double next2 = c.in_2 * input + c.s1_2 * s1 + c.s2_2 * s2;
    s1 = next1;
    s2 = next2;
    return out;
}

// Each pole as y' = keep y + rate x, with keep = e^(-w T) and rate = 1 - keep.
struct ExternalFilter {
    double low, dc;
    double low_keep[FILTER_MAX_BLOCK + 1], low_rate[FILTER_MAX_BLOCK + 1];
    double dc_keep[FILTER_MAX_BLOCK + 1], dc_rate[FILTER_MAX_BLOCK + 1];
};

void external_filter_reset(ExternalFilter& f);
void external_filter_set_clock(ExternalFilter& f, double clock_freq);

// One block on the states `low` and `dc`; returns the stage's output.
inline double external_filter_step(const ExternalFilter& f, double input, unsigned cycles, double& low, double& dc) {
    low = f.low_keep[cycles] * low + f.low_rate[cycles] * input;
    dc = f.dc_keep[cycles] * dc + f.dc_rate[cycles] * low;
    return low - dc;
}
