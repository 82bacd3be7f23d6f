#pragma once

#include <vector>

// Low-pass filter and decimation from the chips' oversampled rate down to the output rate:
// a windowed-sinc FIR of kTapsPerFactor * factor taps, evaluated only where an output
// sample falls.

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
    // The last `taps - 1` values, oldest first, followed by the values of the current block:
    // every output's window is then one contiguous run.
    std::vector<float> line;
    // `line` from the block's first output window on, split by position modulo `factor`:
    // one row of `phase_stride` values per phase, so the values that consecutive outputs
    // meet at one tap lie side by side in a row.
    std::vector<float> phases;
    int phase_stride = 0;
    int phase = 0;  // values taken since the last output sample
};

// Prepares `decimator` for `factor` 2 or more; the history starts silent.
void decimator_init(Decimator& decimator, double rate, int factor);

// Takes `count` (at most kMaxBlock) oversampled values and writes one output for each
// `factor`-th value to `out`; returns the number of outputs.
int decimator_push(Decimator& decimator, const double* values, int count, double* out);
