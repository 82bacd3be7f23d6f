#include "renderer/decimator.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Below this rate the pass band follows the output's Nyquist frequency; from it on the
// pass band stops at the top of what the SID produces with any weight.
constexpr double kWideRate = 22050.0;
constexpr double kNarrowCutoffShare = 0.45;  // of the output rate, just below its Nyquist
constexpr double kWideCutoffHz = 10000.0;

// Blackman window terms.
constexpr double kBlackmanA0 = 0.42;
constexpr double kBlackmanA1 = 0.5;
constexpr double kBlackmanA2 = 0.08;

// Outputs computed side by side: each keeps its own strictly ordered float sum, so the
// result is the same as one at a time, but the additions of different outputs overlap.
constexpr int kLanes = 4;

float dot(const float* coefficients, const float* window, int taps) {
    float sum = 0.0f;
    for (int k = 0; k < taps; ++k) sum += coefficients[k] * window[k];
    return sum;
}

void dot_lanes(const float* coefficients, const float* window, int stride, int taps, double* out) {
    const float* w0 = window;
    const float* w1 = window + stride;
    const float* w2 = window + 2 * stride;
    const float* w3 = window + 3 * stride;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int k = 0; k < taps; ++k) {
        const float c = coefficients[k];
        s0 += c * w0[k];
        s1 += c * w1[k];
        s2 += c * w2[k];
        s3 += c * w3[k];
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

}  // namespace

double cutoff_frequency(double rate) { return rate < kWideRate ? kNarrowCutoffShare * rate : kWideCutoffHz; }

std::vector<float> design_lowpass(double rate, int factor) {
    const int taps = kTapsPerFactor * factor;
    const double f = cutoff_frequency(rate) / (rate * factor);
    const double centre = (taps - 1) * 0.5;
    const double pi = std::numbers::pi;

    std::vector<float> coefficients(static_cast<std::size_t>(taps));
    double sum = 0.0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - centre;
        const double sinc = x == 0.0 ? 2.0 * f : std::sin(2.0 * pi * f * x) / (pi * x);
        const double window = kBlackmanA0 - kBlackmanA1 * std::cos(2.0 * pi * i / (taps - 1)) +
                              kBlackmanA2 * std::cos(4.0 * pi * i / (taps - 1));
        const double value = window * sinc;
        coefficients[static_cast<std::size_t>(i)] = static_cast<float>(value);
        sum += value;
    }
    for (float& c : coefficients) c = static_cast<float>(static_cast<double>(c) / sum);
    return coefficients;
}

void decimator_init(Decimator& decimator, double rate, int factor) {
    decimator.factor = factor;
    decimator.taps = kTapsPerFactor * factor;
    decimator.coefficients = design_lowpass(rate, factor);
    decimator.line.assign(static_cast<std::size_t>(decimator.taps - 1 + kMaxBlock), 0.0f);
    decimator.phase = 0;
}

int decimator_push(Decimator& decimator, const double* values, int count, double* out) {
    const int history = decimator.taps - 1;
    float* line = decimator.line.data();
    for (int i = 0; i < count; ++i) line[history + i] = static_cast<float>(values[i]);

    // Value i of the block completes an output when phase + i + 1 reaches the factor; its
    // window is the `taps` values ending with it, which start at line[i].
    const int factor = decimator.factor;
    const float* coefficients = decimator.coefficients.data();
    int produced = 0;
    int first = factor - 1 - decimator.phase;
    for (; first + (kLanes - 1) * factor < count; first += kLanes * factor) {
        dot_lanes(coefficients, line + first, factor, decimator.taps, out + produced);
        produced += kLanes;
    }
    for (; first < count; first += factor) {
        out[produced++] = dot(coefficients, line + first, decimator.taps);
    }
    decimator.phase = (decimator.phase + count) % factor;

    std::memmove(line, line + count, static_cast<std::size_t>(history) * sizeof(float));
    return produced;
}
