#pragma once

// Helpers for the sound tests: drive a SID, render its samples and measure them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "c64/clock.h"
#include "sidsynth/sid.h"

namespace sound {

constexpr double PAL_HZ = PAL_CLOCK_HZ;
constexpr double NTSC_HZ = NTSC_CLOCK_HZ;

// Waveform control values (gate set).
constexpr unsigned TRIANGLE = 0x11;
constexpr unsigned SAWTOOTH = 0x21;
constexpr unsigned PULSE = 0x41;
constexpr unsigned NOISE = 0x81;

inline unsigned frequency_register(double hz, double clock) {
    return static_cast<unsigned>(std::lround(hz * 16777216.0 / clock));
}
inline double tone_hz(unsigned reg, double clock) { return reg * clock / 16777216.0; }

// Voice 0-2: frequency, pulse width, attack/decay, sustain/release, then control.
inline void set_voice(SID& sid, int voice, unsigned freq, unsigned control, unsigned pulse_width = 0x800,
                      unsigned attack_decay = 0x00, unsigned sustain_release = 0xF0) {
    EXPECT_LE(freq, 0xFFFFu) << "tone above the chip's range";
    unsigned base = 7 * voice;
    sid.write(base + 0, freq & 0xFF);
    sid.write(base + 1, freq >> 8);
    sid.write(base + 2, pulse_width & 0xFF);
    sid.write(base + 3, pulse_width >> 8);
    sid.write(base + 5, attack_decay);
    sid.write(base + 6, sustain_release);
    sid.write(base + 4, control);
}

inline std::vector<short> render(SID& sid, long cycles) {
    std::vector<short> out;
    short buffer[4096];
    while (cycles > 0) {
        cycle_count delta = static_cast<cycle_count>(std::min(cycles, 1L << 20));
        cycle_count before = delta;
        while (delta > 0) {
            int got = sid.clock(delta, buffer, 4096);
            out.insert(out.end(), buffer, buffer + got);
        }
        cycles -= before;
    }
    return out;
}

inline double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 80; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Amplitude of the component at `hz` over samples [begin, begin + count), with a
// Kaiser window (beta 16: side lobes below -110 dB, main lobe +-5.3 bins).
template <class Sample>
inline double tone_amplitude(const std::vector<Sample>& s, size_t begin, size_t count, double rate, double hz) {
    constexpr double BETA = 16.0;
    double re = 0, im = 0, window_sum = 0;
    double step = 2 * std::numbers::pi * hz / rate;
    double half = static_cast<double>(count - 1) / 2;
    for (size_t i = 0; i < count; ++i) {
        double r = (static_cast<double>(i) - half) / half;
        double w = bessel_i0(BETA * std::sqrt(std::max(0.0, 1 - r * r)));
        double v = s[begin + i] * w;
        re += v * std::cos(step * static_cast<double>(i));
        im += v * std::sin(step * static_cast<double>(i));
        window_sum += w;
    }
    return 2 * std::hypot(re, im) / window_sum;
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

// Frequency from the upward crossings of the mean level, with the crossing
// times interpolated between samples.
inline double crossing_frequency(const std::vector<short>& s, size_t begin, size_t count, double rate) {
    double mean = 0;
    for (size_t i = begin; i < begin + count; ++i) mean += s[i];
    mean /= static_cast<double>(count);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = begin + 1; i < begin + count; ++i) {
        double a = s[i - 1] - mean, b = s[i] - mean;
        if (a < 0 && b >= 0) {
            double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

}  // namespace sound
