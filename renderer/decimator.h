#pragma once

#include <vector>

// Low-pass filter and decimation from the chips' oversampled rate down to the output rate:
// a windowed-sinc FIR of kTapsPerFactor * factor taps, of which one output in `factor` is
// kept. Each kept output sums its taps in order, in single precision.

constexpr int kTapsPerFactor = 32;
// Largest block of oversampled values one push takes: the chips' sample buffer size.
constexpr int kMaxBlock = 4096;

// Cut-off of the low-pass filter in Hz for an output rate.
double cutoff_frequency(double rate);

// The `kTapsPerFactor * factor` coefficients (Blackman-windowed sinc), normalised to sum 1.
std::vector<float> design_lowpass(double rate, int factor);

struct Decimator {
    int factor = 1;
    int taps = 0;
    std::vector<float> coefficients;
    // The coefficients regrouped for running sums: row d holds, for the output that
    // completes i-th next (i = 0 .. kTapsPerFactor - 1), the tap that meets a value taken d
    // values before that output's turn. A value adds its product with every tap it meets to
    // the sums of all outputs in flight, oldest value first: each sum keeps tap order.
    std::vector<float> rows;
    float sums[kTapsPerFactor] = {};  // the outputs in flight, the next one first
    int phase = 0;  // values taken since the last output sample
};

// Prepares `decimator` for `factor` 2 or more; the history starts silent.
void decimator_init(Decimator& decimator, double rate, int factor);

// Takes `count` (at most kMaxBlock) oversampled values and writes one output for each
// `factor`-th value to `out`; returns the number of outputs.
int decimator_push(Decimator& decimator, const double* values, int count, double* out);
