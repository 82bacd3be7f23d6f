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

// Four outputs side by side in one vector (GCC vector extension: SSE on x86, NEON on ARM).
// Each lane keeps its own sum in tap order with a rounding after every multiply and add, so
// every output is the same float as when it is computed alone.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLaneCount = 4;

Lanes load_lanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One vector of sums out as four doubles.
void store_lanes(Lanes v, double* out) {
    float lanes[kLaneCount];
    std::memcpy(lanes, &v, sizeof lanes);
    for (int i = 0; i < kLaneCount; ++i) out[i] = lanes[i];
}

float dot(const float* coefficients, const float* window, int taps) {
    float sum = 0.0f;
    for (int k = 0; k < taps; ++k) sum += coefficients[k] * window[k];
    return sum;
}

// Outputs n0 .. n0 + 15 of the block. Tap k = j * factor + r of output n meets
// line[first + n * factor + k], which the split line holds in row r, column j + n: one
// output's taps walk the rows column by column, consecutive outputs sit in adjacent columns.
// Kept out of line: inlined into the block loop, the compiler ran short of vector registers
// and kept one sum in memory, which put a store and a load on every addition's path.
[[gnu::noinline]] void dot_wide(const Decimator& decimator, int n0, double* out) {
    const float* coefficient = decimator.coefficients.data();
    const int factor = decimator.factor;
    const int stride = decimator.phase_stride;
    Lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int j = 0; j < kTapsPerFactor; ++j) {
        const float* values = decimator.phases.data() + j + n0;
        for (int r = 0; r < factor; ++r, values += stride) {
            const float c = *coefficient++;
            s0 += c * load_lanes(values);
            s1 += c * load_lanes(values + kLaneCount);
            s2 += c * load_lanes(values + 2 * kLaneCount);
            s3 += c * load_lanes(values + 3 * kLaneCount);
        }
    }
    store_lanes(s0, out);
    store_lanes(s1, out + kLaneCount);
    store_lanes(s2, out + 2 * kLaneCount);
    store_lanes(s3, out + 3 * kLaneCount);
}

// The same for four outputs.
void dot_narrow(const Decimator& decimator, int n0, double* out) {
    const float* coefficient = decimator.coefficients.data();
    const int factor = decimator.factor;
    const int stride = decimator.phase_stride;
    Lanes sum = {};
    for (int j = 0; j < kTapsPerFactor; ++j) {
        const float* values = decimator.phases.data() + j + n0;
        for (int r = 0; r < factor; ++r, values += stride) sum += *coefficient++ * load_lanes(values);
    }
    store_lanes(sum, out);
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
    const int line_size = decimator.taps - 1 + kMaxBlock;
    decimator.line.assign(static_cast<std::size_t>(line_size), 0.0f);
    decimator.phase_stride = (line_size + factor - 1) / factor;
    decimator.phases.assign(static_cast<std::size_t>(decimator.phase_stride) * static_cast<std::size_t>(factor), 0.0f);
    decimator.phase = 0;
}

int decimator_push(Decimator& decimator, const double* values, int count, double* out) {
    const int history = decimator.taps - 1;
    const int factor = decimator.factor;
    float* line = decimator.line.data();
    for (int i = 0; i < count; ++i) line[history + i] = static_cast<float>(values[i]);

    // Value i of the block completes an output when phase + i + 1 reaches the factor; its
    // window is the `taps` values ending with it, which start at line[i].
    const int first = factor - 1 - decimator.phase;
    const int outputs = first < count ? (count - 1 - first) / factor + 1 : 0;
    decimator.phase = (decimator.phase + count) % factor;

    // Four vectors of sums in flight hide the latency of the additions.
    constexpr int kWide = 4 * kLaneCount;
    int done = 0;
    if (outputs >= kLaneCount) {
        const int used = history + count;
        float* phases = decimator.phases.data();
        const int stride = decimator.phase_stride;
        for (int row = 0; row < factor; ++row) {
            float* target = phases + row * stride;
            for (int i = first + row, column = 0; i < used; i += factor, ++column) target[column] = line[i];
        }
        for (; done + kWide <= outputs; done += kWide) dot_wide(decimator, done, out + done);
        for (; done + kLaneCount <= outputs; done += kLaneCount) dot_narrow(decimator, done, out + done);
    }
    for (; done < outputs; ++done) {
        out[done] = dot(decimator.coefficients.data(), line + first + done * factor, decimator.taps);
    }

    // The newest `taps - 1` values become the history of the next block: a few hundred bytes
    // moved per block, for windows that never wrap.
    std::memmove(line, line + count, static_cast<std::size_t>(history) * sizeof(float));
    return outputs;
}
