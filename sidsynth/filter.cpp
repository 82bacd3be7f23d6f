#include "sidsynth/filter.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoffRegisterMax = 2047.0;
constexpr double k8580CutoffLowHz = 30.0;
constexpr double k8580CutoffSpanHz = 11970.0;
constexpr double k6581CutoffLowHz = 220.0;
constexpr double k6581CutoffSpanHz = 17800.0;
constexpr double k6581CutoffCurve = 3.6;
constexpr double kDampingNoResonance = 1.41421356237;  // Q = 1/sqrt(2): maximally flat
constexpr double k6581DampingFullResonance = 0.51;

}  // namespace

double filter_cutoff_hz(chip_model model, unsigned cutoff_register) {
    double x = (cutoff_register & 0x7FF) / kCutoffRegisterMax;
    if (model == MOS8580) return k8580CutoffLowHz + k8580CutoffSpanHz * x;
    return k6581CutoffLowHz +
           k6581CutoffSpanHz * std::expm1(k6581CutoffCurve * x) / std::expm1(k6581CutoffCurve);
}

double filter_q(chip_model model, unsigned resonance) {
    double res = resonance & 0x0F;
    double damping = model == MOS8580
                         ? kDampingNoResonance * std::exp2(-res / 8.0)
                         : kDampingNoResonance - (kDampingNoResonance - k6581DampingFullResonance) * res / 15.0;
    return 1.0 / damping;
}

void filter_reset(Filter& f) {
    f.s1 = 0;
    f.s2 = 0;
}

void filter_set_mode(Filter& f, unsigned mode_bits) {
    f.lp_gain = (mode_bits & kFilterLowPass) ? 1.0 : 0.0;
    f.bp_gain = (mode_bits & kFilterBandPass) ? 1.0 : 0.0;
    f.hp_gain = (mode_bits & kFilterHighPass) ? 1.0 : 0.0;
}

void filter_set_cutoff(Filter& f, chip_model model, unsigned cutoff_register, unsigned resonance,
                       double clock_freq) {
    double fc = filter_cutoff_hz(model, cutoff_register);
    double damping = 1.0 / filter_q(model, resonance);
    f.block[0] = FilterCoefficients{0.0, damping, 1.0};
    for (int n = 1; n <= kFilterMaxBlock; ++n) {
        // Keep below the block rate's Nyquist limit, where tan() turns over.
        double w = std::fmin(kPi * fc * n / clock_freq, 0.49 * kPi);
        double g = std::tan(w);
        f.block[n] = FilterCoefficients{g, damping + g, 1.0 / (1.0 + g * (g + damping))};
    }
}

void external_filter_reset(ExternalFilter& f) {
    f.low = 0;
    f.dc = 0;
}

void external_filter_set_clock(ExternalFilter& f, double clock_freq) {
    f.low_rate[0] = 0;
    f.dc_rate[0] = 0;
    for (int n = 1; n <= kFilterMaxBlock; ++n) {
        f.low_rate[n] = -std::expm1(-2 * kPi * kExternalLowPassHz * n / clock_freq);
        f.dc_rate[n] = -std::expm1(-2 * kPi * kExternalHighPassHz * n / clock_freq);
    }
}
