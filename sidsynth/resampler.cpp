#include "sidsynth/resampler.h"

// The design of the two-stage resampler (Kaiser-windowed FIR tables) and the computing of one
// output sample from its history; values are pushed in by the inline code of resampler.h. The
// chip (sid.cpp) decides which values to push and when to take a sample.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double INTERMEDIATE_OVERSAMPLING = 2.5;  // stage 1 output rate / sample rate, at least

// Kaiser's estimates for a window with the given stop-band attenuation.
double kaiser_beta(double attenuation_db) { return 0.1102 * (attenuation_db - 8.7); }
int kaiser_length(double attenuation_db, double transition_rad) {
    return static_cast<int>(std::ceil((attenuation_db - 7.95) / (2.285 * transition_rad))) + 1;
}

double bessel_i0(double x) {
    double sum = 1, term = 1, half = x / 2;
    for (int k = 1; k < 60; ++k) {
        term *= (half / k) * (half / k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Windowed sinc with cutoff `fc` (cycles per input value) at offset `t` from the
// centre of a window of half-width `half`.
double windowed_sinc(double t, double fc, double half, double beta) {
    double ratio = t / half;
    if (ratio <= -1 || ratio >= 1) return 0;
    double x = 2 * std::numbers::pi * fc * t;
    double sinc = std::fabs(x) < 1e-12 ? 2 * fc : std::sin(x) / (std::numbers::pi * t);
    return sinc * bessel_i0(beta * std::sqrt(1 - ratio * ratio)) / bessel_i0(beta);
}

int round_up(int n, int to) { return (n + to - 1) / to * to; }

// Fixed-point conversion refused beyond this many values per step.
constexpr double MAX_STEP = 1 << 30;

}  // namespace

bool resampler_design(Resampler& r, double clock_freq, double sample_freq, double pass_freq, double scale) {
    int decimation = std::max(1, static_cast<int>(clock_freq / (INTERMEDIATE_OVERSAMPLING * sample_freq)));
    double rate1 = clock_freq / decimation;
    double stop2 = std::min(sample_freq, rate1) / 2;
    if (!(pass_freq >= 0) || pass_freq >= stop2 || rate1 / sample_freq >= MAX_STEP) return false;
    double beta = kaiser_beta(RESAMPLER_STOP_BAND_DB);

    // Stage 1: flat to pass_freq, stopped from rate1 - sample_rate / 2 upwards.
    std::vector<float> kernel1;
    int taps1 = RESAMPLER_TAP_ALIGNMENT;
    if (decimation == 1) {
        kernel1.assign(taps1, 0.0f);  // passes the newest value through
        kernel1[taps1 - 1] = 1.0f;
    } else {
        double stop1 = rate1 - sample_freq / 2;
        double transition = 2 * std::numbers::pi * (stop1 - pass_freq) / clock_freq;
        taps1 = round_up(kaiser_length(RESAMPLER_STOP_BAND_DB, transition), RESAMPLER_TAP_ALIGNMENT);
        double fc = (pass_freq + stop1) / 2 / clock_freq;
        double centre = (taps1 - 1) / 2.0;
        std::vector<double> h(taps1);
        double sum = 0;
        for (int i = 0; i < taps1; ++i) {
            h[i] = windowed_sinc(i - centre, fc, taps1 / 2.0, beta);
            sum += h[i];
        }
        kernel1.resize(taps1);
        for (int i = 0; i < taps1; ++i) kernel1[i] = static_cast<float>(h[i] / sum);
    }

    // Stage 2: kernel on (0, taps2) in decimated values, centred at taps2 / 2.
    // The row for phase p weighs the value j places before the newest one with
    // h(j + 1 - p / RESAMPLER_PHASES); rows are stored oldest value first.
    double transition2 = 2 * std::numbers::pi * (stop2 - pass_freq) / rate1;
    int taps2 = round_up(kaiser_length(RESAMPLER_STOP_BAND_DB, transition2), RESAMPLER_TAP_ALIGNMENT);
    if (taps1 > RESAMPLER_HISTORY_LIMIT || taps2 > RESAMPLER_HISTORY_LIMIT) return false;
    double fc2 = (pass_freq + stop2) / 2 / rate1;
    std::vector<float> table2(static_cast<size_t>(RESAMPLER_PHASES + 1) * taps2);
    std::vector<double> row(taps2);
    for (int p = 0; p <= RESAMPLER_PHASES; ++p) {
        double phase = static_cast<double>(p) / RESAMPLER_PHASES;
        double sum = 0;
        for (int j = 0; j < taps2; ++j) {
            row[j] = windowed_sinc(j + 1 - phase - taps2 / 2.0, fc2, taps2 / 2.0, beta);
            sum += row[j];
        }
        // Each row on its own has unit gain at 0 Hz, so no phase modulates a DC level.
        float* out = &table2[static_cast<size_t>(p) * taps2];
        for (int j = 0; j < taps2; ++j) out[taps2 - 1 - j] = static_cast<float>(row[j] / sum * scale);
    }

    r.decimation = decimation;
    r.taps1 = taps1;
    r.taps2 = taps2;
    r.kernel1 = std::move(kernel1);
    r.table2 = std::move(table2);
    r.out_step = static_cast<int64_t>(std::llround(rate1 / sample_freq * RESAMPLER_ONE));
    resampler_clear(r);
    return true;
}

void resampler_clear(Resampler& r) {
    r.ring1.assign(2 * static_cast<size_t>(r.taps1), 0.0f);
    r.ring2.assign(2 * static_cast<size_t>(r.taps2), 0.0f);
    r.pos1 = 0;
    r.pos2 = 0;
    r.phase1 = 0;
    r.out_pos = r.out_step;
}

double resampler_output(Resampler& r) {
    // out_pos lies in (-1, 0]: the output time is that far behind the newest value.
    int64_t behind = -r.out_pos;
    int64_t scaled = behind * RESAMPLER_PHASES;
    int row = static_cast<int>(scaled >> RESAMPLER_FRACTION_BITS);
    float frac = static_cast<float>(static_cast<double>(scaled & (RESAMPLER_ONE - 1)) / RESAMPLER_ONE);
    const float* window = &r.ring2[r.pos2];
    const float* a = &r.table2[static_cast<size_t>(row) * r.taps2];
    const float* b = a + r.taps2;
    FirVector a0 = {0, 0, 0, 0}, a1 = a0, b0 = a0, b1 = a0;
    for (int i = 0; i < r.taps2; i += 8) {
        FirVector x0 = fir_load(window + i), x1 = fir_load(window + i + 4);
        a0 += x0 * fir_load(a + i);
        a1 += x1 * fir_load(a + i + 4);
        b0 += x0 * fir_load(b + i);
        b1 += x1 * fir_load(b + i + 4);
    }
    double ya = fir_sum(a0 + a1), yb = fir_sum(b0 + b1);
    r.out_pos += r.out_step;
    return ya + (yb - ya) * frac;
}
