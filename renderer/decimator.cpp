#include "renderer/decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace {

// Below this rate the pass band follows the output's Nyquist frequency; from it on the
// pass band stops at the top of what the SID produces with any weight.
constexpr double WIDE_RATE = 22050.0;
constexpr double NARROW_CUTOFF_SHARE = 0.45;  // of the output rate, just below its Nyquist
constexpr double WIDE_CUTOFF_HZ = 10000.0;

// Blackman window terms.
constexpr double BLACKMAN_A0 = 0.42;
constexpr double BLACKMAN_A1 = 0.5;
constexpr double BLACKMAN_A2 = 0.08;

// Sums side by side in one vector (GCC vector extension: SSE on x86, NEON on ARM; AVX for
// the eight-wide one). Each lane is one output's sum with a rounding after every multiply and
// add, so every output is the same float as when it is computed alone.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
constexpr int GROUP = 4;  // outputs that leave together
static_assert(DECIMATOR_SLOTS % GROUP == 0 && TAPS_PER_FACTOR % GROUP == 0, "whole groups");
static_assert(DECIMATOR_ROW % 8 == 0, "whole eight-wide vectors");

// Moves every sum one group towards the front; an empty group joins at the back.
template <typename V, int N> [[gnu::always_inline]] inline void advance_group(V (&sums)[N]) {
    if constexpr (sizeof(V) == sizeof(Lanes4)) {
        for (int j = 0; j + 1 < N; ++j) sums[j] = sums[j + 1];
        sums[N - 1] = V{};
    } else {
        // Each vector takes its upper half and the lower half of the next one.
        const V empty{};
        for (int j = 0; j < N; ++j) {
            const V next = j + 1 < N ? sums[j + 1] : empty;
#if defined(__clang__)
            sums[j] = __builtin_shufflevector(sums[j], next, 4, 5, 6, 7, 8, 9, 10, 11);
#else
            typedef int Mask8 __attribute__((vector_size(32)));
            sums[j] = __builtin_shuffle(sums[j], next, Mask8{4, 5, 6, 7, 8, 9, 10, 11});
#endif
        }
    }
}

// decimator_push with vectors of type V, the first N of them covering every slot in use.
template <typename V, int N>
[[gnu::always_inline]] inline int push_lanes(Decimator& decimator, const double* values, int count, double* out) {
    const int factor = decimator.factor;
    const float* rows = decimator.rows.data();
    V sums[N];
    std::memcpy(sums, decimator.sums, sizeof sums);
    int done = decimator.done;
    int phase = decimator.phase;
    int outputs = 0;
    // The row for the next value: one row back per value, back to the last row of the next
    // group position after an output.
    const float* row = rows + (done * factor + factor - 1 - phase) * DECIMATOR_ROW;
    for (int i = 0; i < count; ++i) {
        const float value = static_cast<float>(values[i]);
        for (int j = 0; j < N; ++j) {
            V taps;
            std::memcpy(&taps, row + j * static_cast<int>(sizeof(V) / sizeof(float)), sizeof taps);
            sums[j] += taps * value;
        }
        if (++phase < factor) {
            row -= DECIMATOR_ROW;
            continue;
        }
        phase = 0;
        float first[GROUP];
        std::memcpy(first, &sums[0], sizeof first);
        out[outputs++] = first[done];
        if (++done == GROUP) {
            // The group's four outputs are out: they leave and an empty group joins.
            done = 0;
            advance_group(sums);
        }
        row = rows + (done * factor + factor - 1) * DECIMATOR_ROW;
    }
    std::memcpy(decimator.sums, sums, sizeof sums);
    decimator.done = done;
    decimator.phase = phase;
    return outputs;
}

int push_narrow(Decimator& decimator, const double* values, int count, double* out) {
    return push_lanes<Lanes4, DECIMATOR_SLOTS / 4>(decimator, values, count, out);
}

}  // namespace

// The eight-wide path: on x86-64 with AVX, chosen at run time; elsewhere there is none.
#if defined(__x86_64__) && defined(__GNUC__)
bool decimator_wide_available() { return __builtin_cpu_supports("avx"); }
[[gnu::target("avx")]] static int push_wide(Decimator& decimator, const double* values, int count, double* out) {
    return push_lanes<Lanes8, DECIMATOR_ROW / 8>(decimator, values, count, out);
}
#else
bool decimator_wide_available() { return false; }
static int push_wide(Decimator& decimator, const double* values, int count, double* out) {
    return push_narrow(decimator, values, count, out);
}
#endif

double cutoff_frequency(double rate) { return rate < WIDE_RATE ? NARROW_CUTOFF_SHARE * rate : WIDE_CUTOFF_HZ; }

std::vector<float> design_lowpass(double rate, int factor) {
    const int taps = TAPS_PER_FACTOR * factor;
    const double f = cutoff_frequency(rate) / (rate * factor);
    const double centre = (taps - 1) * 0.5;
    const double pi = std::numbers::pi;

    std::vector<float> coefficients(static_cast<std::size_t>(taps));
    double sum = 0.0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - centre;
        const double sinc = x == 0.0 ? 2.0 * f : std::sin(2.0 * pi * f * x) / (pi * x);
        const double window = BLACKMAN_A0 - BLACKMAN_A1 * std::cos(2.0 * pi * i / (taps - 1)) +
                              BLACKMAN_A2 * std::cos(4.0 * pi * i / (taps - 1));
        const double value = window * sinc;
        coefficients[static_cast<std::size_t>(i)] = static_cast<float>(value);
        sum += value;
    }
    for (float& c : coefficients) c = static_cast<float>(static_cast<double>(c) / sum);
    return coefficients;
}

void decimator_init(Decimator& decimator, double rate, int factor) {
    decimator.factor = factor;
    decimator.taps = TAPS_PER_FACTOR * factor;
    decimator.coefficients = design_lowpass(rate, factor);
    // Slot i holds the output (i - q)-th next, in flight for q <= i < q + TAPS_PER_FACTOR. A
    // value taken d values before the next output's turn is d + (i - q) * factor values
    // ahead of that output's last one: it meets tap taps - 1 - d - (i - q) * factor.
    decimator.rows.assign(static_cast<std::size_t>(GROUP) * factor * DECIMATOR_ROW, 0.0f);
    for (int q = 0; q < GROUP; ++q) {
        for (int d = 0; d < factor; ++d) {
            float* row = decimator.rows.data() + (static_cast<std::size_t>(q) * factor + d) * DECIMATOR_ROW;
            for (int i = q; i < q + TAPS_PER_FACTOR; ++i) {
                row[i] = decimator.coefficients[static_cast<std::size_t>(decimator.taps - 1 - d - (i - q) * factor)];
            }
        }
    }
    std::fill(std::begin(decimator.sums), std::end(decimator.sums), 0.0f);
    decimator.done = 0;
    decimator.phase = 0;
    decimator.wide = decimator_wide_available();
}

int decimator_push(Decimator& decimator, const double* values, int count, double* out) {
    return decimator.wide ? push_wide(decimator, values, count, out) : push_narrow(decimator, values, count, out);
}
