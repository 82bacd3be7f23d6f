// ADSR timing, read from the rendered level of a voice with a constant waveform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sidsynth/envelope.h"
#include "sidsynth/sid.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

constexpr long PERIODS[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

// Rate periods per step while falling from `level`: the chip's exponential approximation.
long periods_per_step(int level) {
    return level > 93 ? 1 : level > 54 ? 2 : level > 26 ? 4 : level > 14 ? 8 : level > 6 ? 16 : 30;
}

// Cycles to fall from 255 until the level first reaches `target`.
long fall_cycles(long period, int target) {
    long total = 0;
    for (int level = 255; level > target; --level) total += periods_per_step(level) * period;
    return total;
}

// A voice whose waveform is parked high (pulse + test bit), so the output
// (external filter off) is an affine function of the envelope level.
struct LevelProbe {
    SID sid;
    double cycles_per_sample;
    double zero_level = 0;
    double step = 0;

    explicit LevelProbe(long period) : cycles_per_sample(std::max(1.0, period / 4.0)) {
        sid.set_sampling_parameters(PAL_HZ, SAMPLE_FAST, PAL_HZ / cycles_per_sample);
        sid.enable_external_filter(false);
        sid.write(0x18, 0x0F);
        std::vector<short> idle = render(sid, static_cast<long>(2 * cycles_per_sample) + 1000);
        zero_level = idle.back();
    }
    // Samples converted to levels, with the level scale taken from the peak.
    std::vector<int> levels(const std::vector<short>& s) {
        if (step == 0) step = (*std::max_element(s.begin(), s.end()) - zero_level) / 255.0;
        std::vector<int> out;
        for (short v : s) out.push_back(static_cast<int>(std::lround((v - zero_level) / step)));
        return out;
    }
    // Cycles from the start until the level first meets `pred`, looking from `from` cycles on.
    template <class Pred> double first_time(const std::vector<int>& levels, Pred pred, double from = 0) {
        auto start = levels.begin() + std::lround(from / cycles_per_sample);
        auto it = std::find_if(start, levels.end(), pred);
        return it == levels.end() ? -1 : static_cast<double>(it - levels.begin() + 1) * cycles_per_sample;
    }
};

const int FALL_TARGETS[] = {200, 94, 55, 27, 15, 7, 0};

}  // namespace

TEST(Envelope, AttackDecayAndReleaseFollowRatePeriodsAndExponentialSteps) {
    const int rates[] = {0, 8, 15};
    for (int rate : rates) {
        long period = PERIODS[rate];
        long attack = 255 * period;

        // Attack, then decay to sustain 0.
        LevelProbe probe(period);
        set_voice(probe.sid, 0, 0, 0x49, 0, (rate << 4) | rate, 0x00);
        std::vector<int> lv = probe.levels(render(probe.sid, attack + fall_cycles(period, 0) + 40 * period));
        double peak = probe.first_time(lv, [](int l) { return l == 255; });
        EXPECT_NEAR(peak, attack, attack * 0.02) << "attack rate " << rate;
        for (int target : FALL_TARGETS) {
            double t = probe.first_time(
                           lv, [target](int l) { return l <= target; }, peak) -
                       peak;
            double expected = fall_cycles(period, target);
            EXPECT_NEAR(t, expected, expected * 0.02) << "decay rate " << rate << " to " << target;
        }

        // Release from a held peak.
        LevelProbe hold(period);
        set_voice(hold.sid, 0, 0, 0x49, 0, 0x00, 0xF0 | rate);
        hold.levels(render(hold.sid, 5000 + 4 * period));
        hold.sid.write(4, 0x48);
        std::vector<int> rl = hold.levels(render(hold.sid, fall_cycles(period, 0) + 40 * period));
        for (int target : FALL_TARGETS) {
            double t = hold.first_time(rl, [target](int l) { return l <= target; });
            double expected = fall_cycles(period, target);
            EXPECT_NEAR(t, expected, expected * 0.02) << "release rate " << rate << " to " << target;
        }
        // About three times the attack, as the exponential steps add up.
        EXPECT_NEAR(fall_cycles(period, 0) / static_cast<double>(attack), 2.96, 0.01);
    }
}

TEST(Envelope, DecayStopsAtSustainLevel) {
    const unsigned sustains[] = {0x0, 0x8, 0xF};
    for (unsigned sustain : sustains) {
        SID sid;
        set_voice(sid, 2, 0, 0x01, 0, 0x00, sustain << 4);
        render(sid, 100000);
        EXPECT_EQ(sid.read(0x1C), sustain * 0x11) << "sustain " << sustain;
    }
}

TEST(Envelope, LoweringPeriodBelowCountWaitsForRateCounterWrap) {
    // Attack 15 from the power-on count of 0: after 20000 cycles the 15-bit
    // counter stands at 20000. Attack 0 (period 9) then has to wait for the
    // counter to run through $7FFF: 32768 - 20000 + 9 = 12777 cycles.
    SID sid;
    set_voice(sid, 2, 0, 0x01, 0, 0xF0, 0xF0);
    render(sid, 20000);
    EXPECT_EQ(sid.read(0x1C), 0u);
    sid.write(0x13, 0x00);
    struct Step {
        long cycles;
        unsigned env3;
    };
    const Step steps[] = {{2295, 0}, {12776 - 2295, 0}, {1, 1}, {9, 2}};
    for (const Step& step : steps) {
        render(sid, step.cycles);
        EXPECT_EQ(sid.read(0x1C), step.env3) << "after " << step.cycles;
    }
}

// A run over many blocks (levels filled between ticks, held levels in one step) leaves every
// block's level and the final state as advancing block by block does.
TEST(Envelope, RunsOverBlocksMatchBlockByBlock) {
    struct Case {
        const char* name;
        unsigned control, attack_decay, sustain_release;
        uint32_t rate_counter;  // a count above the new period waits for the wrap
    };
    const Case cases[] = {
        {"fastest attack into decay", 0x01, 0x00, 0x80, 0},     {"decay to sustain, then held", 0x01, 0x01, 0xA0, 0},
        {"release to zero, then held", 0x00, 0x00, 0x00, 0},    {"slow release", 0x00, 0x00, 0x09, 0},
        {"counter above the period", 0x01, 0x20, 0x80, 0x1000},
    };
    for (const Case& c : cases) {
        for (int single = 0; single < 2; ++single) {
            Envelope stepped;
            envelope_reset(stepped);
            envelope_write_attack_decay(stepped, c.attack_decay);
            envelope_write_sustain_release(stepped, c.sustain_release);
            envelope_write_control(stepped, 0x01);
            envelope_advance(stepped, 3000);  // part way up, so release has a level to lose
            envelope_write_control(stepped, c.control);
            stepped.rate_counter = c.rate_counter;
            Envelope run = stepped;
            uint32_t seed = 12345;
            for (int batch = 0; batch < 300; ++batch) {
                const int count = 1 + batch % 256;
                std::vector<uint32_t> ends(static_cast<size_t>(count));
                std::vector<uint16_t> levels(static_cast<size_t>(count));
                uint32_t cycles = 0;
                for (int k = 0; k < count; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    const uint32_t length = single ? 1 : 1 + (seed >> 16) % 16;
                    envelope_advance(stepped, length);
                    levels[static_cast<size_t>(k)] = static_cast<uint16_t>(stepped.level);
                    ends[static_cast<size_t>(k)] = cycles += length;
                }
                std::vector<uint16_t> got(static_cast<size_t>(count));
                envelope_run(run, ends.data(), count, got.data());
                ASSERT_EQ(got, levels) << c.name << (single ? ", single cycles" : "") << ", batch " << batch;
                ASSERT_EQ(run.rate_counter, stepped.rate_counter) << c.name << ", batch " << batch;
                ASSERT_EQ(run.exponential_counter, stepped.exponential_counter) << c.name << ", batch " << batch;
                ASSERT_EQ(run.state, stepped.state) << c.name << ", batch " << batch;
            }
        }
    }
}
