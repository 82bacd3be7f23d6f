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
// Both are advanced in blocks of 1..kFilterMaxBlock cycles with coefficients
// prepared per block length, so a write costs a handful of tan/exp calls and a
// block costs a few multiplications.

#include <cstdint>

#include "sidsynth/sid.h"

constexpr int kFilterMaxBlock = 16;
constexpr double kExternalLowPassHz = 15915.0;  // 1 / (2 pi 10k 1n)
constexpr double kExternalHighPassHz = 15.9;    // 1 / (2 pi 1k 10u)

// Mode bits of $D418 (upper nibble, shifted down).
constexpr unsigned kFilterLowPass = 0x1;
constexpr unsigned kFilterBandPass = 0x2;
constexpr unsigned kFilterHighPass = 0x4;

double filter_cutoff_hz(chip_model model, unsigned cutoff_register);
double filter_q(chip_model model, unsigned resonance);

struct FilterCoefficients {
    double g;        // tan(pi fc T) for the block length T
    double damping;  // 1/Q + g
    double scale;    // 1 / (1 + g (g + 1/Q))
};

struct Filter {
    double s1, s2;  // integrator states (trapezoidal form)
    double lp_gain, bp_gain, hp_gain;  // 1 or 0 from the mode bits
    FilterCoefficients block[kFilterMaxBlock + 1];
};

void filter_reset(Filter& f);
void filter_set_mode(Filter& f, unsigned mode_bits);
void filter_set_cutoff(Filter& f, chip_model model, unsigned cutoff_register, unsigned resonance,
                       double clock_freq);

inline double filter_run(Filter& f, double input, unsigned cycles) {
    const FilterCoefficients& c = f.block[cycles];
    double hp = (input - c.damping * f.s1 - f.s2) * c.scale;
    double v1 = c.g * hp;
    double bp = v1 + f.s1;
    f.s1 = bp + v1;
    double v2 = c.g * bp;
    double lp = v2 + f.s2;
    f.s2 = lp + v2;
    return f.lp_gain * lp + f.bp_gain * bp + f.hp_gain * hp;
}

struct ExternalFilter {
    double low, dc;
    double low_rate[kFilterMaxBlock + 1];
    double dc_rate[kFilterMaxBlock + 1];
};

void external_filter_reset(ExternalFilter& f);
void external_filter_set_clock(ExternalFilter& f, double clock_freq);

inline double external_filter_run(ExternalFilter& f, double input, unsigned cycles) {
    f.low += (input - f.low) * f.low_rate[cycles];
    f.dc += (f.low - f.dc) * f.dc_rate[cycles];
    return f.low - f.dc;
}
