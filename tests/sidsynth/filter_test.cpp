// Filter response measured on a triangle tone, filtered against unfiltered.

#include <gtest/gtest.h>

#include "sidsynth/filter.h"
#include "sidsynth/sid.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

constexpr unsigned LOW_PASS = 0x10, BAND_PASS = 0x20, HIGH_PASS = 0x40;

struct FilterSetting {
    chip_model model;
    unsigned cutoff;      // 11 bits
    unsigned mode;        // $D418 bits 4-6
    unsigned resonance;   // 4 bits
    bool routed;          // voice 1 through the filter
    bool enabled = true;  // enable_filter
    double rate = 44100;  // SAMPLE_FAST at this rate
};

// Amplitude of a triangle on voice 1 at `hz` with the given filter setting.
double tone_level(const FilterSetting& f, double hz) {
    SID sid;
    sid.set_sampling_parameters(PAL_HZ, SAMPLE_FAST, f.rate);
    sid.set_chip_model(f.model);
    sid.enable_filter(f.enabled);
    sid.write(0x15, f.cutoff & 7);
    sid.write(0x16, f.cutoff >> 3);
    sid.write(0x17, (f.resonance << 4) | (f.routed ? 1 : 0));
    sid.write(0x18, f.mode | 0x0F);
    unsigned reg = frequency_register(hz, PAL_HZ);
    set_voice(sid, 0, reg, TRIANGLE);
    std::vector<short> s = render(sid, 500000);
    return tone_amplitude(s, 4410, 16384, f.rate, tone_hz(reg, PAL_HZ));
}

// Gain in dB of the filter path over the direct path at cutoff x ratio.
double gain_db(FilterSetting f, double ratio) {
    double hz = filter_cutoff_hz(f.model, f.cutoff) * ratio;
    double filtered = tone_level(f, hz);
    f.routed = false;
    return db(filtered / tone_level(f, hz));
}

}  // namespace

TEST(Filter, CutoffCurvesSpanTheChipsRanges) {
    EXPECT_NEAR(filter_cutoff_hz(MOS8580, 0), 30, 5);
    EXPECT_NEAR(filter_cutoff_hz(MOS8580, 2047), 12000, 500);
    EXPECT_NEAR(filter_cutoff_hz(MOS8580, 1024) * 2, filter_cutoff_hz(MOS8580, 2047), 100);  // linear
    EXPECT_NEAR(filter_cutoff_hz(MOS6581, 0), 200, 30);
    // The 6581 climbs slowly at the bottom and steeply at the top.
    double low_rise = filter_cutoff_hz(MOS6581, 512) - filter_cutoff_hz(MOS6581, 0);
    double high_rise = filter_cutoff_hz(MOS6581, 2047) - filter_cutoff_hz(MOS6581, 1535);
    EXPECT_GT(high_rise, 5 * low_rise);
}

TEST(Filter, ModesPassAndStopAroundTheCutoff) {
    struct Case {
        FilterSetting filter;
        double ratio;  // tone frequency / cutoff
        double min_db, max_db;
    };
    const chip_model models[] = {MOS8580, MOS6581};
    // About 500 Hz on both, so that two octaves above stay below the top tone ($FFFF: 3.85 kHz).
    const unsigned cutoffs[] = {0x050, 0x100};
    for (int m = 0; m < 2; ++m) {
        const Case cases[] = {
            {{models[m], cutoffs[m], LOW_PASS, 0, true}, 0.5, -3, 1},
            {{models[m], cutoffs[m], LOW_PASS, 0, true}, 4, -99, -18},
            {{models[m], cutoffs[m], HIGH_PASS, 0, true}, 2, -3, 1},
            {{models[m], cutoffs[m], HIGH_PASS, 0, true}, 0.25, -99, -18},
            {{models[m], cutoffs[m], BAND_PASS, 0, true}, 1, -4, 0.5},
            {{models[m], cutoffs[m], BAND_PASS, 0, true}, 4, -99, -10},
            {{models[m], cutoffs[m], BAND_PASS, 0, true}, 0.25, -99, -10},
            {{models[m], cutoffs[m], LOW_PASS | HIGH_PASS, 0, true}, 1, -99, -3},   // notch
            {{models[m], cutoffs[m], LOW_PASS, 0, true, true, 88200}, 0.5, -3, 1},  // the renderer's rate
            {{models[m], cutoffs[m], LOW_PASS, 0, true, true, 88200}, 4, -99, -18},
        };
        for (const Case& c : cases) {
            double g = gain_db(c.filter, c.ratio);
            EXPECT_GE(g, c.min_db) << "model " << m << " mode " << c.filter.mode << " ratio " << c.ratio;
            EXPECT_LE(g, c.max_db) << "model " << m << " mode " << c.filter.mode << " ratio " << c.ratio;
        }
    }
}

TEST(Filter, ResonanceRaisesTheLevelAtTheCutoff) {
    const chip_model models[] = {MOS8580, MOS6581};
    const unsigned cutoffs[] = {0x100, 0x300};  // about 1.5 kHz and 1.6 kHz
    for (int m = 0; m < 2; ++m) {
        double flat = gain_db({models[m], cutoffs[m], LOW_PASS, 0, true}, 1);
        double resonant = gain_db({models[m], cutoffs[m], LOW_PASS, 15, true}, 1);
        EXPECT_GT(resonant - flat, 6) << "model " << m;
    }
}

TEST(Filter, DisabledFilterRoutesEverythingPast) {
    FilterSetting off{MOS8580, 0x050, LOW_PASS, 0, true, false};
    EXPECT_NEAR(gain_db(off, 4), 0, 0.2);
    // Routed voices with no mode bit are silent on the chip.
    EXPECT_LT(gain_db({MOS8580, 0x100, 0, 0, true}, 1), -60);
}

// Output coefficients are kept per mode until the cutoff or resonance changes: a mode used
// before the change and again after it gets the new coefficients.
TEST(Filter, ModeOutputsFollowCutoffChanges) {
    const unsigned modes[] = {1, 2, 4, 5, 7};
    for (unsigned mode : modes) {
        Filter switched{};
        filter_set_cutoff(switched, MOS6581, 0x200, 3, PAL_HZ);
        filter_set_mode(switched, mode);
        filter_set_mode(switched, 6);
        filter_set_cutoff(switched, MOS6581, 0x5A0, 9, PAL_HZ);
        filter_set_mode(switched, mode);
        Filter fresh{};
        filter_set_mode(fresh, mode);
        filter_set_cutoff(fresh, MOS6581, 0x5A0, 9, PAL_HZ);
        for (int n = 1; n <= FILTER_MAX_BLOCK; ++n) {
            const FilterOutput& a = switched.output[mode][n];
            const FilterOutput& b = fresh.output[mode][n];
            EXPECT_EQ(a.in_out, b.in_out) << "mode " << mode << " block " << n;
            EXPECT_EQ(a.s1_out, b.s1_out) << "mode " << mode << " block " << n;
            EXPECT_EQ(a.s2_out, b.s2_out) << "mode " << mode << " block " << n;
        }
        EXPECT_NE(switched.output[mode][1].in_out, 0.0) << "mode " << mode;
    }
}
