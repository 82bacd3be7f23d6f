// Band-limited conversion: the FIR on its own (pass band, stop band) and behind the chip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sidsynth/resampler.h"
#include "sidsynth/sid.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

// A sine at the cycle rate through the resampler; returns its output samples.
std::vector<double> resample_sine(Resampler& r, double clock, double hz, double amplitude, long cycles) {
    std::vector<double> out;
    for (long c = 0; c < cycles; ++c) {
        resampler_push(r, static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * c / clock)));
        while (resampler_ready(r)) out.push_back(resampler_output(r));
    }
    return out;
}

double alias_of(double hz, double rate) { return std::fabs(hz - std::round(hz / rate) * rate); }

}  // namespace

TEST(Resampler, PassBandIsFlatAndStopBandIs90DbDown) {
    struct Case {
        double rate, pass, scale;
        double hz;              // input at the cycle rate
        double min_db, max_db;  // output level at its (aliased) frequency, relative to the input
    };
    const Case cases[] = {
        {44100, 19845, 1.0, 1000, -0.05, 0.05},  {44100, 19845, 1.0, 10000, -0.05, 0.05},
        {44100, 19845, 1.0, 19800, -0.05, 0.05}, {44100, 19845, 0.97, 5000, -0.31, -0.21},
        {44100, 19845, 1.0, 22500, -999, -90},   {44100, 19845, 1.0, 30000, -999, -90},
        {44100, 19845, 1.0, 60000, -999, -90},   {44100, 19845, 1.0, 110000, -999, -90},
        {44100, 19845, 1.0, 400000, -999, -90},  {22050, 8000, 1.0, 7900, -0.05, 0.05},
        {22050, 8000, 1.0, 11500, -999, -90},    {22050, 8000, 1.0, 35000, -999, -90},
    };
    const double amplitude = 10000;
    for (const Case& c : cases) {
        Resampler r;
        ASSERT_TRUE(resampler_design(r, PAL_HZ, c.rate, c.pass, c.scale));
        std::vector<double> out = resample_sine(r, PAL_HZ, c.hz, amplitude, static_cast<long>(PAL_HZ / 2));
        double level = db(tone_amplitude(out, 2000, 8192, c.rate, alias_of(c.hz, c.rate)) / amplitude);
        EXPECT_GE(level, c.min_db) << "rate " << c.rate << " input " << c.hz;
        EXPECT_LE(level, c.max_db) << "rate " << c.rate << " input " << c.hz;
    }
}

TEST(Resampler, ChipTriangleLeavesNoAliasImages) {
    // A 15 kHz triangle at 44100 Hz. At the C64's clocks the oscillator tops out
    // at clock / 256 (3.85 kHz PAL), so the chip runs at 4 MHz here. The odd
    // partials from 45 kHz up fold back into the band if the conversion aliases.
    const double clock = 4e6, rate = 44100;
    const unsigned reg = frequency_register(15000, clock);
    const double f0 = tone_hz(reg, clock);
    struct Case {
        sampling_method method;
        double worst_alias_db;  // the highest alias allowed (RESAMPLE) or seen at least (FAST)
    };
    const Case cases[] = {{SAMPLE_RESAMPLE, -80}, {SAMPLE_FAST, -40}};
    for (const Case& c : cases) {
        SID sid;
        ASSERT_TRUE(sid.set_sampling_parameters(clock, c.method, rate));
        sid.enable_filter(false);
        sid.write(0x18, 0x0F);
        set_voice(sid, 0, reg, TRIANGLE);
        std::vector<short> s = render(sid, static_cast<long>(1.6 * clock));
        const size_t n = 65536;
        double tone = tone_amplitude(s, 2000, n, rate, f0);
        EXPECT_GT(tone, 1000);
        double worst = -999;
        for (int partial = 3; partial <= 15; partial += 2) {
            double f = partial * f0;
            double alias = std::fabs(f - std::round(f / rate) * rate);
            worst = std::max(worst, db(tone_amplitude(s, 2000, n, rate, alias) / tone));
        }
        if (c.method == SAMPLE_RESAMPLE) {
            EXPECT_LT(worst, c.worst_alias_db);
        } else {
            EXPECT_GT(worst, c.worst_alias_db);  // the measurement does see aliases
        }
    }
}

// Cycle values pushed in runs up to the next decimated value give the same output as pushed
// one by one.
TEST(Resampler, RunsOfValuesMatchSingleValues) {
    Resampler single, runs;
    ASSERT_TRUE(resampler_design(single, PAL_HZ, 44100, 20000, 0.97));
    ASSERT_TRUE(resampler_design(runs, PAL_HZ, 44100, 20000, 0.97));
    std::vector<double> values(300000);
    for (size_t c = 0; c < values.size(); ++c) values[c] = 9000 * std::sin(0.0123 * static_cast<double>(c) * c * 1e-5);
    std::vector<double> want, got;
    for (double v : values) {
        resampler_push(single, static_cast<float>(v));
        while (resampler_ready(single)) want.push_back(resampler_output(single));
    }
    size_t next = 0;
    int turn = 0;
    while (next < values.size()) {
        const int room = runs.decimation - runs.phase1;
        const int take = std::min<int>({room, 1 + turn++ % 5, static_cast<int>(values.size() - next)});
        resampler_push_run(runs, values.data() + next, take);
        next += static_cast<size_t>(take);
        while (resampler_ready(runs)) got.push_back(resampler_output(runs));
    }
    ASSERT_GT(want.size(), 10000u);
    EXPECT_TRUE(got == want);
}
