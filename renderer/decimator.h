#pragma once

#include <vector>

// Low-pass filter and decimation from the chips' oversampled rate down to the output rate:
// a windowed-sinc FIR of TAPS_PER_FACTOR * factor taps, of which one output in `factor` is
// kept. Each kept output sums its taps in order, in single precision.

constexpr int TAPS_PER_FACTOR = 32;
// Largest block of oversampled values one push takes: the chips' sample buffer size.
constexpr int MAX_BLOCK = 4096;

// Cut-off of the low-pass filter in Hz for an output rate.
double cutoff_frequency(double rate);

// The `TAPS_PER_FACTOR * factor` coefficients (Blackman-windowed sinc), normalised to sum 1.
std::vector<float> design_lowpass(double rate, int factor);

// Outputs whose sums run side by side: the TAPS_PER_FACTOR in flight and those that start
// while the oldest four finish (see decimator_push).
constexpr int DECIMATOR_SLOTS = TAPS_PER_FACTOR + 4;
// Slots as stored: a whole number of eight-wide vectors, the last four always 0.
constexpr int DECIMATOR_ROW = DECIMATOR_SLOTS + 4;

struct Decimator {
    int factor = 1;
    int taps = 0;
    std::vector<float> coefficients;
    // The coefficients regrouped for running sums: a value adds its product with every tap
    // it meets to the sums of all outputs in flight, oldest value first, so each sum keeps
    // tap order. Row (q, d) holds, per slot, the tap that meets a value taken d values
    // before the next output's turn when q outputs of the current group of four are done;
    // 0 for a slot whose output is finished or not yet started.
    std::vector<float> rows;
    float sums[DECIMATOR_ROW] = {};  // slot i: the output (i - done)-th next
    int done = 0;                    // outputs of the current group of four given out
    int phase = 0;                   // values taken since the last output sample
    // Eight sums per vector instead of four, where the processor has such vectors. Every
    // output is the same float either way.
    bool wide = false;
};

// Whether this processor runs the eight-wide vectors.
bool decimator_wide_available();

// Prepares `decimator` for `factor` 2 or more; the history starts silent.
void decimator_init(Decimator& decimator, double rate, int factor);

// Takes `count` (at most MAX_BLOCK) oversampled values and writes one output for each
// `factor`-th value to `out`; returns the number of outputs.
int decimator_push(Decimator& decimator, const double* values, int count, double* out);
