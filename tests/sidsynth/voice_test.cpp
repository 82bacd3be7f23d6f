// Oscillators and waveforms, measured in the rendered sound and through OSC3.

#include <gtest/gtest.h>

#include <algorithm>

#include "sidsynth/sid.h"
#include "sidsynth/voice.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

constexpr double RATE_HZ = 44100.0;

void full_volume(SID& sid, unsigned extra = 0) { sid.write(0x18, 0x0F | extra); }

}  // namespace

TEST(Voice, ToneFrequencyIsFTimesClockOver2To24) {
    struct Case {
        double clock;
        unsigned control;
        unsigned freq;
        sampling_method method = SAMPLE_FAST;
    };
    const Case cases[] = {
        {PAL_HZ, SAWTOOTH, 0x1CD6},
        {PAL_HZ, TRIANGLE, 0x0800},
        {PAL_HZ, PULSE, 0x4000},
        {PAL_HZ, TRIANGLE, 0xC000},
        {NTSC_HZ, SAWTOOTH, 0x4000},
        {NTSC_HZ, TRIANGLE, 0x1CD6},
        {NTSC_HZ, PULSE, 0x0800},
        {NTSC_HZ, SAWTOOTH, 0x9000},
        {PAL_HZ, PULSE, 0x2345, SAMPLE_INTERPOLATE},
        {NTSC_HZ, TRIANGLE, 0x3456, SAMPLE_RESAMPLE},
    };
    for (const Case& c : cases) {
        SID sid;
        ASSERT_TRUE(sid.set_sampling_parameters(c.clock, c.method, RATE_HZ));
        full_volume(sid);
        set_voice(sid, 1, c.freq, c.control);
        std::vector<short> s = render(sid, static_cast<long>(c.clock));
        double expected = tone_hz(c.freq, c.clock);
        double measured = crossing_frequency(s, 4410, s.size() - 4410, RATE_HZ);
        EXPECT_NEAR(measured, expected, expected * 0.002)
            << "clock " << c.clock << " control " << c.control << " F " << c.freq;
    }
}

TEST(Voice, PulseDutyCycleFollowsWidthRegister) {
    const unsigned widths[] = {0x100, 0x400, 0x800, 0xC00, 0xF00};
    for (unsigned width : widths) {
        SID sid;
        sid.enable_external_filter(false);
        full_volume(sid);
        set_voice(sid, 0, 0x1000, PULSE, width);
        std::vector<short> s = render(sid, 500000);
        auto [lo, hi] = std::minmax_element(s.begin() + 1000, s.end());
        double mid = (*lo + *hi) / 2.0;
        long high = std::count_if(s.begin() + 1000, s.end(), [mid](short v) { return v > mid; });
        double duty = static_cast<double>(high) / static_cast<double>(s.size() - 1000);
        EXPECT_NEAR(duty, (4096.0 - width) / 4096.0, 0.005) << "width " << width;
    }
}

TEST(Voice, TestBitHoldsAccumulatorAtZeroAndSilences) {
    SID sid;
    sid.enable_external_filter(false);
    full_volume(sid);
    set_voice(sid, 2, 0x0100, SAWTOOTH);
    render(sid, 5000);
    sid.write(0x12, SAWTOOTH | 0x08);
    EXPECT_EQ(sid.read(0x1B), 0u);
    std::vector<short> held = render(sid, 20000);
    EXPECT_EQ(*std::min_element(held.begin(), held.end()), *std::max_element(held.begin(), held.end()));
    EXPECT_EQ(sid.read(0x1B), 0u);

    // Released, the accumulator starts from 0: with F = $0100 OSC3 rises by one per 256 cycles.
    sid.write(0x12, SAWTOOTH);
    struct Step {
        long cycles;
        unsigned osc3;
    };
    const Step steps[] = {{255, 0}, {1, 1}, {744, 3}, {256 * 197, 200}};
    for (const Step& step : steps) {
        render(sid, step.cycles);
        EXPECT_EQ(sid.read(0x1B), step.osc3) << "after " << step.cycles;
    }
}

TEST(Voice, TestBitReloadsNoiseRegister) {
    SID sid;
    set_voice(sid, 2, 0x2000, NOISE);
    render(sid, 100000);
    sid.write(0x12, NOISE | 0x08);
    EXPECT_EQ(sid.read(0x1B), 0xFFu);
    // Once released the register shifts again: the output leaves $FF.
    sid.write(0x12, NOISE);
    render(sid, 20000);
    EXPECT_NE(sid.read(0x1B), 0xFFu);
}

TEST(Voice, NoiseFollowsTheShiftRegisterClockedByBit19) {
    // The 23-bit register: feedback bit 22 XOR bit 17, shifted in at bit 0 each
    // time accumulator bit 19 rises; OSC3 shows bits 22, 20, 16, 13, 11, 7, 4, 2.
    const int taps[8] = {22, 20, 16, 13, 11, 7, 4, 2};
    SID sid;
    set_voice(sid, 2, 0x1000, NOISE | 0x08);  // test bit: register all ones, accumulator 0
    sid.write(0x12, NOISE);
    uint32_t reg = 0x7FFFFF;
    render(sid, 64);  // bit 19 first rises after 128 cycles, then every 256
    for (int step = 0; step < 40; ++step) {
        render(sid, step == 0 ? 128 : 256);
        reg = ((reg << 1) & 0x7FFFFF) | (((reg >> 22) ^ (reg >> 17)) & 1);
        unsigned expected = 0;
        for (int bit : taps) expected = (expected << 1) | ((reg >> bit) & 1);
        ASSERT_EQ(sid.read(0x1B), expected) << "step " << step;
    }
}

TEST(Voice, SyncAndRingModulationChangeTheSpectrum) {
    const double f1 = 1000, f3 = 300;
    struct Case {
        const char* name;
        unsigned control;  // voice 1
        double probe_hz;   // where the effect puts energy the plain tone lacks
    };
    const Case cases[] = {
        {"sync: period of voice 3", SAWTOOTH | 0x02, f3},
        {"ring: difference tone", TRIANGLE | 0x04, f1 - f3},
        {"ring: sum tone", TRIANGLE | 0x04, f1 + f3},
    };
    for (const Case& c : cases) {
        double level[2];
        for (int effect = 0; effect < 2; ++effect) {
            SID sid;
            full_volume(sid, 0x80);  // voice 3 off: only voice 1 is heard
            set_voice(sid, 2, frequency_register(f3, PAL_HZ), 0x20);
            unsigned control = effect ? c.control : (c.control & ~0x06u);
            set_voice(sid, 0, frequency_register(f1, PAL_HZ), control);
            std::vector<short> s = render(sid, 500000);
            level[effect] = tone_amplitude(s, 4410, 16384, RATE_HZ, c.probe_hz);
        }
        EXPECT_GT(level[1], 100.0) << c.name;
        EXPECT_GT(db(level[1] / (level[0] + 1e-3)), 20.0) << c.name;
    }
}

TEST(Voice, CombinedWaveformsAreAtMostTheAndOfTheirParts) {
    // Sawtooth plus triangle on voice 3, sampled through OSC3 across one period.
    long total[2] = {0, 0};
    const chip_model models[] = {MOS6581, MOS8580};
    for (int m = 0; m < 2; ++m) {
        SID sid;
        sid.set_chip_model(models[m]);
        set_voice(sid, 2, 0x0100, 0x38);  // test bit: start from 0
        sid.write(0x12, 0x30);
        for (int step = 0; step < 256; ++step) {
            render(sid, 256);
            unsigned acc = static_cast<unsigned>(step + 1) << 16;  // accumulator after this step
            unsigned saw = (acc >> 16) & 0xFF;
            unsigned tri = ((acc & 0x800000 ? ~acc : acc) >> 15) & 0xFF;
            unsigned combined = sid.read(0x1B);
            ASSERT_EQ(combined & ~(saw & tri), 0u) << "model " << m << " step " << step;
            total[m] += combined;
        }
    }
    EXPECT_GT(total[0], 0);
    EXPECT_GT(total[1], total[0]);  // the 8580 pulls the mixed bits down less
}

// The accumulator of one voice over many blocks at once, with the shift register block by
// block or only at the end, is what advancing block by block gives.
TEST(Voice, AccumulatorRunsMatchBlockByBlock) {
    struct Case {
        uint32_t frequency, control, accumulator;
    };
    const Case cases[] = {
        {0xFFFF, NOISE, 0x7FFFF0},
        {0x1234, SAWTOOTH, 0},
        {0x0001, NOISE, 0x07FFFF},
        {0x8000, SID_CONTROL_TEST | NOISE, 0},
    };
    for (const Case& c : cases) {
        for (int shown = 0; shown < 2; ++shown) {
            Oscillator stepped[3] = {};
            for (Oscillator& o : stepped) oscillator_reset(o);
            stepped[0].frequency = c.frequency;
            stepped[0].control = c.control;
            stepped[0].accumulator = c.accumulator;
            Oscillator run = stepped[0];
            uint32_t seed = 99;
            for (int batch = 0; batch < 200; ++batch) {
                const int count = 1 + (batch * 37) % 256;
                std::vector<uint32_t> ends(static_cast<size_t>(count)), acc(ends.size()), noise(ends.size());
                std::vector<uint32_t> want_acc(ends.size()), want_noise(ends.size());
                uint32_t cycles = 0;
                for (size_t k = 0; k < ends.size(); ++k) {
                    seed = seed * 1103515245u + 12345u;
                    const uint32_t length = 1 + (seed >> 16) % MAX_BLOCK_CYCLES;
                    oscillators_advance(stepped, length);
                    want_acc[k] = stepped[0].accumulator;
                    want_noise[k] = stepped[0].noise;
                    ends[k] = cycles += length;
                }
                oscillator_run(run, ends.data(), count, acc.data(), shown ? noise.data() : nullptr);
                ASSERT_EQ(acc, want_acc) << "frequency " << c.frequency << ", batch " << batch;
                if (shown) {
                    ASSERT_EQ(noise, want_noise) << "frequency " << c.frequency << ", batch " << batch;
                }
                ASSERT_EQ(run.noise, stepped[0].noise) << "frequency " << c.frequency << ", batch " << batch;
                ASSERT_EQ(run.accumulator, stepped[0].accumulator);
            }
        }
    }
}

// All three voices over many blocks with hard sync (none, one, two or three voices restarted,
// sources and targets with the test bit) give what advancing block by block gives.
TEST(Voice, SyncedRunsMatchBlockByBlock) {
    struct Case {
        uint32_t control[3];
    };
    const Case cases[] = {
        {{SAWTOOTH, SAWTOOTH, TRIANGLE}},
        {{SAWTOOTH | SID_CONTROL_SYNC, PULSE, NOISE}},  // voice 1 restarted by voice 3
        {{NOISE, SAWTOOTH | SID_CONTROL_SYNC, PULSE}},  // voice 2 by voice 1, a noise voice
        {{PULSE, SAWTOOTH, NOISE | SID_CONTROL_SYNC}},  // voice 3 by voice 2
        {{SAWTOOTH | SID_CONTROL_SYNC, SAWTOOTH, SAWTOOTH | SID_CONTROL_SYNC | SID_CONTROL_TEST}},  // source held
        {{SAWTOOTH | SID_CONTROL_SYNC | SID_CONTROL_TEST, SAWTOOTH, SAWTOOTH}},                     // target held
        {{SAWTOOTH | SID_CONTROL_SYNC, SAWTOOTH | SID_CONTROL_SYNC, SAWTOOTH}},                     // a chain
        {{SAWTOOTH | SID_CONTROL_SYNC, SAWTOOTH | SID_CONTROL_SYNC, SAWTOOTH | SID_CONTROL_SYNC}},  // a ring
    };
    const uint32_t frequencies[3] = {0x1234, 0x0F00, 0x2F11};
    for (const Case& c : cases) {
        Oscillator stepped[3];
        for (int v = 0; v < 3; ++v) {
            oscillator_reset(stepped[v]);
            stepped[v].frequency = frequencies[v];
            stepped[v].control = c.control[v];
            stepped[v].accumulator = 0x123456 * (v + 1) & SID_ACCUMULATOR_MASK;
        }
        Oscillator run[3] = {stepped[0], stepped[1], stepped[2]};
        uint32_t seed = 7;
        for (int batch = 0; batch < 100; ++batch) {
            const int count = 1 + (batch * 53) % 256;
            std::vector<uint32_t> ends(static_cast<size_t>(count));
            std::vector<uint32_t> acc[3], noise[3], want_acc[3], want_noise[3];
            for (int v = 0; v < 3; ++v) {
                acc[v].resize(ends.size());
                noise[v].resize(ends.size());
            }
            // The batch starts 5 cycles in: the run is told where.
            uint32_t cycles = 5;
            for (size_t k = 0; k < ends.size(); ++k) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t length = 1 + (seed >> 16) % MAX_BLOCK_CYCLES;
                oscillators_advance(stepped, length);
                for (int v = 0; v < 3; ++v) {
                    want_acc[v].push_back(stepped[v].accumulator);
                    want_noise[v].push_back(stepped[v].noise);
                }
                ends[k] = cycles += length;
            }
            oscillators_run_synced(run, ends.data(), count, {acc[0].data(), acc[1].data(), acc[2].data()},
                                   {noise[0].data(), noise[1].data(), noise[2].data()}, 5);
            for (int v = 0; v < 3; ++v) {
                ASSERT_EQ(acc[v], want_acc[v]) << "case " << (&c - cases) << ", voice " << v << ", batch " << batch;
                ASSERT_EQ(noise[v], want_noise[v]) << "case " << (&c - cases) << ", voice " << v << ", batch " << batch;
                ASSERT_EQ(run[v].accumulator, stepped[v].accumulator);
                ASSERT_EQ(run[v].noise, stepped[v].noise);
            }
        }
    }
}

// Several clocks of the shift register in one step give what clocking it one at a time gives,
// for every count it takes and registers with the feedback bits set, clear and mixed.
TEST(Voice, NoiseClocksAtOnceMatchOneAtATime) {
    const uint32_t registers[] = {
        SID_NOISE_POWER_ON, SID_NOISE_AFTER_TEST, 0x000001, 0x400000, 0x020000, 0x5A5A5A, 0x123456};
    for (uint32_t start : registers) {
        uint32_t stepped = start;
        for (uint32_t times = 1; times <= NOISE_CLOCKS_AT_ONCE; ++times) {
            stepped = clock_noise(stepped);
            EXPECT_EQ(clock_noise_times(start, times), stepped) << "register " << start << ", clocks " << times;
        }
    }
}
