#pragma once

// Band-limited conversion of the chip's cycle-rate output to the sample rate.
//
// What it models: an ideal low-pass from the cycle rate to the sample rate, as
// a windowed-sinc FIR (Kaiser window, 96 dB stop band: 16-bit samples) with the
// pass band up to `pass_freq` and the stop band from half the sample rate, so
// no alias lands anywhere in the output band. Its cost is split over two stages:
// 1. Decimation by an integer D (cycle rate / D at least 2.5 times the sample
//    rate): a short FIR evaluated every D cycles that keeps the pass band flat
//    and removes everything that would fold below half the sample rate.
// 2. Fractional conversion from cycle rate / D to the sample rate: a FIR table of
//    RESAMPLER_PHASES + 1 phases of the sinc kernel, linearly interpolated
//    between neighbouring phases (interpolation error about -100 dB).
// The history each stage needs is at most a few hundred values, far inside the
// 16384 cycles of history the interface allows (125 x clock / sample rate).

#include <cstdint>
#include <vector>

constexpr int RESAMPLER_PHASES = 128;
constexpr double RESAMPLER_STOP_BAND_DB = 96.0;
constexpr double RESAMPLER_HISTORY_LIMIT = 16384.0;  // cycles of history, 125 x clock / rate
constexpr double RESAMPLER_HISTORY_FACTOR = 125.0;

struct Resampler {
    int decimation;              // D
    int taps1;                   // stage 1 length (cycle-rate values)
    int taps2;                   // stage 2 length (decimated values)
    std::vector<float> kernel1;  // taps1, oldest value first
    std::vector<float> table2;   // (RESAMPLER_PHASES + 1) rows of taps2, oldest value first
    std::vector<float> ring1;    // 2 x taps1: every value stored twice for contiguous windows
    std::vector<float> ring2;    // 2 x taps2
    int pos1, pos2;              // next write position in each ring
    int phase1;                  // cycle values taken since the last stage-1 output
    int64_t out_pos;             // next output time minus newest decimated value, 32.32 fixed point
    int64_t out_step;            // decimated values per output sample, 32.32 fixed point
};

constexpr int RESAMPLER_FRACTION_BITS = 32;
constexpr int RESAMPLER_TAP_ALIGNMENT = 8;  // both lengths are multiples of this, for the vector loops

// Four floats in one vector register (SSE or NEON), for the FIR dot products.
typedef float FirVector __attribute__((vector_size(16)));

inline FirVector fir_load(const float* p) {
    FirVector v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline float fir_sum(FirVector v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Dot product of `taps` values (a multiple of RESAMPLER_TAP_ALIGNMENT).
inline float fir_dot(const float* x, const float* h, int taps) {
    FirVector a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (int i = 0; i < taps; i += 8) {
        a += fir_load(x + i) * fir_load(h + i);
        b += fir_load(x + i + 4) * fir_load(h + i + 4);
    }
    return fir_sum(a + b);
}
constexpr int64_t RESAMPLER_ONE = int64_t{1} << RESAMPLER_FRACTION_BITS;

// Designs both stages; `scale` is the overall gain. Returns false for
// parameters that give no usable filter.
bool resampler_design(Resampler& r, double clock_freq, double sample_freq, double pass_freq, double scale);
void resampler_clear(Resampler& r);

// Takes one cycle-rate value; returns true when it completed a decimated value.
inline bool resampler_push(Resampler& r, float value) {
    r.ring1[r.pos1] = value;
    r.ring1[r.pos1 + r.taps1] = value;
    if (++r.pos1 == r.taps1) r.pos1 = 0;
    if (++r.phase1 < r.decimation) return false;
    r.phase1 = 0;
    float y = fir_dot(&r.ring1[r.pos1], r.kernel1.data(), r.taps1);
    r.ring2[r.pos2] = y;
    r.ring2[r.pos2 + r.taps2] = y;
    if (++r.pos2 == r.taps2) r.pos2 = 0;
    r.out_pos -= RESAMPLER_ONE;
    return true;
}

// Takes `count` cycle-rate values that complete at most one decimated value (count is at
// most decimation - phase1); the same as pushing them one by one.
inline void resampler_push_run(Resampler& r, const double* values, int count) {
    float* ring = r.ring1.data();
    const int taps = r.taps1;
    int pos = r.pos1;
    for (int i = 0; i < count; ++i) {
        const float value = static_cast<float>(values[i]);
        ring[pos] = value;
        ring[pos + taps] = value;
        if (++pos == taps) pos = 0;
    }
    r.pos1 = pos;
    r.phase1 += count;
    if (r.phase1 < r.decimation) return;
    r.phase1 = 0;
    float y = fir_dot(&r.ring1[r.pos1], r.kernel1.data(), r.taps1);
    r.ring2[r.pos2] = y;
    r.ring2[r.pos2 + r.taps2] = y;
    if (++r.pos2 == r.taps2) r.pos2 = 0;
    r.out_pos -= RESAMPLER_ONE;
}

inline bool resampler_ready(const Resampler& r) { return r.out_pos <= 0; }

// Computes the output sample that is due (resampler_ready) and schedules the next.
double resampler_output(Resampler& r);
