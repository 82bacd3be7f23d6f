#include "sidsynth/filter.h"

// The coefficients of the filter and the output stage: cutoff and resonance curves of each
// chip model, and the state-update form of every block length. The per-block steps are inline
// in filter.h; when they run is the chip's (sid.cpp).

#include <cmath>
#include <numbers>

namespace {

constexpr double CUTOFF_REGISTER_MAX = 2047.0;
constexpr double k8580CutoffLowHz = 30.0;
constexpr double k8580CutoffSpanHz = 11970.0;
constexpr double k6581CutoffLowHz = 220.0;
constexpr double k6581CutoffSpanHz = 17800.0;
constexpr double k6581CutoffCurve = 3.6;
constexpr double DAMPING_NO_RESONANCE = 1.41421356237;  // Q = 1/sqrt(2): maximally flat
constexpr double k6581DampingFullResonance = 0.51;

}  // namespace

double filter_cutoff_hz(chip_model model, unsigned cutoff_register) {
    double x = (cutoff_register & 0x7FF) / CUTOFF_REGISTER_MAX;
    if (model == MOS8580) return k8580CutoffLowHz + k8580CutoffSpanHz * x;
    return k6581CutoffLowHz + k6581CutoffSpanHz * std::expm1(k6581CutoffCurve * x) / std::expm1(k6581CutoffCurve);
}

double filter_q(chip_model model, unsigned resonance) {
    double res = resonance & 0x0F;
    double damping = model == MOS8580
                         ? DAMPING_NO_RESONANCE * std::exp2(-res / 8.0)
                         : DAMPING_NO_RESONANCE - (DAMPING_NO_RESONANCE - k6581DampingFullResonance) * res / 15.0;
    return 1.0 / damping;
}

namespace {

// The trapezoidal state-variable filter over one block, expanded into its
// linear state update: hp = (x - (1/Q + g) s1 - s2) / (1 + g (g + 1/Q)),
// bp = s1 + g hp, lp = s2 + g bp, s1' = s1 + 2 g hp, s2' = s2 + 2 g bp.
void build_steps(Filter& f) {
    for (int n = 0; n <= FILTER_MAX_BLOCK; ++n) {
        double g = f.g[n];
        double scale = 1.0 / (1.0 + g * (g + f.damping));
        double hx = scale, h1 = -scale * (f.damping + g), h2 = -scale;
        double bx = g * hx, b1 = 1 + g * h1, b2 = g * h2;
        double lx = g * bx, l1 = g * b1, l2 = 1 + g * b2;
        f.step[n] = FilterStep{2 * g * hx, 1 + 2 * g * h1, 2 * g * h2, 2 * g * bx, 2 * g * b1, 1 + 2 * g * b2};
        f.taps[n] = FilterTaps{hx, h1, h2, bx, b1, b2, lx, l1, l2};
    }
    f.outputs_made = 0;
}

void make_outputs(Filter& f, unsigned mode) {
    double lp_gain = (mode & FILTER_LOW_PASS) ? 1.0 : 0.0;
    double bp_gain = (mode & FILTER_BAND_PASS) ? 1.0 : 0.0;
    double hp_gain = (mode & FILTER_HIGH_PASS) ? 1.0 : 0.0;
    for (int n = 0; n <= FILTER_MAX_BLOCK; ++n) {
        const FilterTaps& t = f.taps[n];
        f.output[mode][n] = FilterOutput{lp_gain * t.lx + bp_gain * t.bx + hp_gain * t.hx,
                                         lp_gain * t.l1 + bp_gain * t.b1 + hp_gain * t.h1,
                                         lp_gain * t.l2 + bp_gain * t.b2 + hp_gain * t.h2};
    }
    f.outputs_made |= 1u << mode;
}

void use_mode(Filter& f) {
    if (!(f.outputs_made & (1u << f.mode))) make_outputs(f, f.mode);
}

}  // namespace

void filter_reset(Filter& f) {
    f.s1 = 0;
    f.s2 = 0;
}

void filter_set_mode(Filter& f, unsigned mode_bits) {
    f.mode = mode_bits & (FILTER_MODES - 1);
    use_mode(f);
}

void filter_set_cutoff(Filter& f, chip_model model, unsigned cutoff_register, unsigned resonance, double clock_freq) {
    double fc = filter_cutoff_hz(model, cutoff_register);
    f.damping = 1.0 / filter_q(model, resonance);
    f.g[0] = 0;
    for (int n = 1; n <= FILTER_MAX_BLOCK; ++n) {
        // Keep below the block rate's Nyquist limit, where tan() turns over.
        f.g[n] = std::tan(std::fmin(std::numbers::pi * fc * n / clock_freq, 0.49 * std::numbers::pi));
    }
    build_steps(f);
    use_mode(f);
}

void external_filter_reset(ExternalFilter& f) {
    f.low = 0;
    f.dc = 0;
}

void external_filter_set_clock(ExternalFilter& f, double clock_freq) {
    for (int n = 0; n <= FILTER_MAX_BLOCK; ++n) {
        f.low_rate[n] = -std::expm1(-2 * std::numbers::pi * EXTERNAL_LOW_PASS_HZ * n / clock_freq);
        f.low_keep[n] = 1 - f.low_rate[n];
        f.dc_rate[n] = -std::expm1(-2 * std::numbers::pi * EXTERNAL_HIGH_PASS_HZ * n / clock_freq);
        f.dc_keep[n] = 1 - f.dc_rate[n];
    }
}
