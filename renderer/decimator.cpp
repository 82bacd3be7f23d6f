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

// Four sums side by side in one vector (GCC vector extension: SSE on x86, NEON on ARM).
// Each lane is one output's sum with a rounding after every multiply and add, so every
// output is the same float as when it is computed alone.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int LANE_COUNT = 4;
constexpr int SUM_VECTORS = DECIMATOR_SLOTS / LANE_COUNT;
static_assert(DECIMATOR_SLOTS % LANE_COUNT == 0 && TAPS_PER_FACTOR % LANE_COUNT == 0, "whole vectors");

Lanes load_lanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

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
    decimator.rows.assign(static_cast<std::size_t>(LANE_COUNT) * factor * DECIMATOR_SLOTS, 0.0f);
    for (int q = 0; q < LANE_COUNT; ++q) {
        for (int d = 0; d < factor; ++d) {
            float* row = decimator.rows.data() + (static_cast<std::size_t>(q) * factor + d) * DECIMATOR_SLOTS;
            for (int i = q; i < q + TAPS_PER_FACTOR; ++i) {
                row[i] = decimator.coefficients[static_cast<std::size_t>(decimator.taps - 1 - d - (i - q) * factor)];
            }
        }
    }
    std::fill(std::begin(decimator.sums), std::end(decimator.sums), 0.0f);
    decimator.done = 0;
    decimator.phase = 0;
}

int decimator_push(Decimator& decimator, const double* values, int count, double* out) {
    const int factor = decimator.factor;
    const float* rows = decimator.rows.data();
    Lanes sums[SUM_VECTORS];
    std::memcpy(sums, decimator.sums, sizeof sums);
    int done = decimator.done;
    int phase = decimator.phase;
    int outputs = 0;
    // The row for the next value: one row back per value, back to the last row of the next
    // group position after an output.
    const float* row = rows + (done * factor + factor - 1 - phase) * DECIMATOR_SLOTS;
    for (int i = 0; i < count; ++i) {
        const float value = static_cast<float>(values[i]);
        for (int j = 0; j < SUM_VECTORS; ++j) sums[j] += load_lanes(row + j * LANE_COUNT) * value;
        if (++phase < factor) {
            row -= DECIMATOR_SLOTS;
            continue;
        }
        phase = 0;
        float first[LANE_COUNT];
        std::memcpy(first, &sums[0], sizeof first);
        out[outputs++] = first[done];
        if (++done == LANE_COUNT) {
            // The group's four outputs are out: their vector leaves and an empty one joins.
            done = 0;
            for (int j = 0; j + 1 < SUM_VECTORS; ++j) sums[j] = sums[j + 1];
            sums[SUM_VECTORS - 1] = Lanes{};
        }
        row = rows + (done * factor + factor - 1) * DECIMATOR_SLOTS;
    }
    std::memcpy(decimator.sums, sums, sizeof sums);
    decimator.done = done;
    decimator.phase = phase;
    return outputs;
}
