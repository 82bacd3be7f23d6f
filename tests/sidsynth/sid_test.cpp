// The chip as a whole: power-on state, mixer, output range, sampling and the clock() contract.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sidsynth/sid.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

// Three voices playing, filter routing and a filter sweep: every part of the chip busy.
void start_music(SID& sid) {
    // Cutoff is split over two registers, the low 3 bits in 0x15 and the high 8 in 0x16: (0x40 <<
    // 3) | 3 = 515 of 2047.
    sid.write(0x15, 3);
    sid.write(0x16, 0x40);
    sid.write(0x17, 0xF5);  // resonance 15, voices 1 and 3 filtered
    sid.write(0x18, 0x1F);
    // set_voice writes the control register last, so the gate opens with frequency, width and
    // envelope already in place.
    set_voice(sid, 0, 0x1CD6, PULSE, 0x300, 0x09, 0xA4);
    set_voice(sid, 1, 0x0E6B, SAWTOOTH, 0, 0x24, 0x80);
    // The added 0x02 is the sync bit: voice 3 restarts with voice 2, so the voices depend on each
    // other and cannot be computed independently.
    set_voice(sid, 2, 0x2A00, NOISE | 0x02, 0, 0x00, 0xF0);
}

// Register writes at fixed cycles between the blocks of rendering.
struct TimedWrite {
    // Cycles count from the start of rendering, after start_music. Entries must be in ascending
    // order, because the test clocks by the difference to the previous one. Two entries may share
    // a cycle, as at 61000: the stretch between them is then 0 cycles long.
    long cycle;
    unsigned reg, value;
};
const TimedWrite WRITES[] = {
    {30000, 0x16, 0x80}, {61000, 0x04, 0x40}, {61000, 0x0B, 0x11}, {90001, 0x18, 0x3A}, {150000, 0x12, 0x14},
};
// Must lie after the last entry of WRITES, so that the effect of that write is rendered too: here
// 200000 - 150000 = 50000 cycles.
constexpr long MUSIC_CYCLES = 200000;

}  // namespace

// No sampling call is made, so the sample count checks the defaults: 985248 cycles are one PAL
// second and must give 44100 samples, give or take one. Register 0x1C reads voice 3's envelope.
TEST(Sid, PowerOnStateIsSilentPal44100Fast) {
    SID sid;
    std::vector<short> s = render(sid, 985248);
    EXPECT_NEAR(static_cast<double>(s.size()), 44100.0, 1.0);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](short v) { return v == 0; }));
    EXPECT_EQ(sid.read(0x1C), 0u);
}

TEST(Sid, ResetSilencesTheChipAndKeepsTheSampling) {
    SID sid;
    ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, SAMPLE_FAST, 22050));
    start_music(sid);
    std::vector<short> playing = render(sid, 100000);
    // Proves that the chip was audible before the reset; otherwise the silence checked below would
    // show nothing.
    ASSERT_GT(*std::max_element(playing.begin(), playing.end()), 1000);
    sid.reset();
    EXPECT_EQ(sid.read(0x1C), 0u);
    std::vector<short> s = render(sid, 985248);
    EXPECT_NEAR(static_cast<double>(s.size()), 22050.0, 1.0);
    // Exactly zero, not just quiet: a level still decaying in a filter after the reset would show
    // up here as nonzero samples.
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](short v) { return v == 0; }));
}

TEST(Sid, VoiceMaskSilencesExactlyTheMaskedVoices) {
    const double hz[3] = {400, 700, 1100};
    double full[3] = {0, 0, 0};
    // The loop has no end condition because mask is unsigned and mask >= 0 would hold forever; the
    // break at 0 leaves before the decrement wraps.
    for (unsigned mask = 7;; --mask) {  // 7 first: the reference levels
        SID sid;
        // Bit 3 stays set in every pass, so only the three voice bits differ between the
        // renderings.
        sid.set_voice_mask(mask | 0x8);
        sid.write(0x18, 0x0F);
        // All three voices are started whatever the mask, so a missing tone can only come from the
        // mask.
        for (int v = 0; v < 3; ++v) set_voice(sid, v, frequency_register(hz[v], PAL_HZ), TRIANGLE);
        std::vector<short> s = render(sid, 500000);
        for (int v = 0; v < 3; ++v) {
            // The level is measured at the frequency the rounded register really plays, not at the
            // nominal one. Skipping 4410 samples (100 ms) lets the DC step at the start die away.
            // tone_amplitude does not check its range: 4410 + 16384 = 20794 samples are needed,
            // and 500000 cycles give about 22380.
            double level = tone_amplitude(s, 4410, 16384, 44100, tone_hz(frequency_register(hz[v], PAL_HZ), PAL_HZ));
            if (mask == 7) full[v] = level;
            if ((mask >> v) & 1) {
                EXPECT_NEAR(level, full[v], full[v] * 0.02) << "mask " << mask << " voice " << v;
            } else {
                // A factor of 1e-4 is 80 dB below the voice's own level in the unmasked pass.
                EXPECT_LT(level, full[v] * 1e-4) << "mask " << mask << " voice " << v;
            }
        }
        if (mask == 0) break;
    }
    EXPECT_GT(full[0], 1000);
}

TEST(Sid, VolumeRegisterDigisAreLoudOn6581AndFaintOn8580) {
    // $D418 toggled between 0 and 15 at 4 kHz, all voices silent.
    const double toggle_cycles = PAL_HZ / 8000.0;
    double level[2];
    const chip_model models[] = {MOS6581, MOS8580};
    for (int m = 0; m < 2; ++m) {
        SID sid;
        sid.set_chip_model(models[m]);
        std::vector<short> s;
        long done = 0;
        for (int k = 1; k <= 4000; ++k) {
            // Rounding the absolute time instead of adding a rounded step keeps errors from piling
            // up. With about 123.16 cycles per toggle the writes fall at 123, 246, 369, 493: steps
            // of 123 or 124 that hold 4 kHz on average.
            long until = std::lround(k * toggle_cycles);
            std::vector<short> part = render(sid, until - done);
            s.insert(s.end(), part.begin(), part.end());
            done = until;
            sid.write(0x18, (k & 1) ? 0x0F : 0x00);
        }
        level[m] = tone_amplitude(s, 4410, 16384, 44100, 4000);
    }
    EXPECT_GT(level[0], 2000);
    // A tenth of the amplitude means at least 20 dB quieter.
    EXPECT_LE(level[1], level[0] / 10);
}

TEST(Sid, ThreeFullVoicesAtFullVolumeStayWithinRange) {
    const chip_model models[] = {MOS6581, MOS8580};
    for (chip_model model : models) {
        for (bool external : {true, false}) {
            SID sid;
            sid.set_chip_model(model);
            sid.enable_filter(false);
            sid.enable_external_filter(external);
            sid.write(0x18, 0x0F);
            // The test bit (0x08) holds each accumulator at 0 while the voices are set up one
            // after another.
            for (int v = 0; v < 3; ++v) set_voice(sid, v, 0x0400, SAWTOOTH | 0x08);
            // No cycles are rendered between these writes, so the three ramps start together and
            // their peaks add up: the loudest case for equal sawtooth voices.
            for (int v = 0; v < 3; ++v) sid.write(7 * v + 4, SAWTOOTH);  // released together: in phase
            std::vector<short> s = render(sid, 985248);
            auto [lo, hi] = std::minmax_element(s.begin(), s.end());
            // The bounds are strict because 32767 and -32768 are also what a clipped sample would
            // show.
            EXPECT_LT(*hi, 32767) << "model " << model << " external " << external;
            EXPECT_GT(*lo, -32768) << "model " << model << " external " << external;
            // Guards against passing by being too quiet. Negating *lo is done in int, so even
            // -32768 would not overflow.
            EXPECT_GT(std::max<int>(*hi, -*lo), 10000) << "model " << model << " external " << external;
        }
    }
}

TEST(Sid, ExternalFilterRemovesTheDcLevel) {
    // The 6581's voice DC at volume 15: a step the output stage's high-pass
    // (about 16 Hz, 10 ms time constant) takes away; without it the level stays.
    for (bool external : {true, false}) {
        SID sid;
        sid.enable_external_filter(external);
        sid.write(0x18, 0x0F);
        // No voice is started; raising the volume from 0 to 15 alone makes the step. The chip
        // model is left at its default, on which the size of that step depends.
        std::vector<short> s = render(sid, 985248 / 2);
        short first = s[10], last = s.back();
        EXPECT_GT(first, 5000) << "external " << external;
        if (external) {
            EXPECT_LT(std::abs(last), 2) << "DC left after half a second";
            // Sample 441 is 10 ms in, where exp(-2 pi * 15.9 * 0.01) is about 0.37. The reference
            // s[10] has itself decayed by about 2 percent, which the 5 percent tolerance covers.
            EXPECT_NEAR(s[441], first * std::exp(-2 * std::numbers::pi * 15.9 * 0.01), first * 0.05);  // after 10 ms
        } else {
            EXPECT_EQ(last, first);
        }
    }
}

TEST(Sid, OutputSaturatesInsteadOfWrapping) {
    std::vector<short> s[2];
    // The same music is rendered at scale 1 and scale 4; the first run, multiplied by 4, predicts
    // the second.
    const double scales[2] = {1.0, 4.0};
    for (int i = 0; i < 2; ++i) {
        SID sid;
        ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, SAMPLE_RESAMPLE, 44100, -1, scales[i]));
        sid.enable_filter(false);
        sid.write(0x18, 0x0F);
        // Slightly different frequencies let the pulses drift against each other, so their sum
        // passes through many levels, including high peaks.
        for (int v = 0; v < 3; ++v) set_voice(sid, v, 0x0800 + 0x100 * v, PULSE);
        s[i] = render(sid, 300000);
    }
    ASSERT_EQ(s[0].size(), s[1].size());
    long clipped = 0;
    for (size_t i = 0; i < s[0].size(); ++i) {
        // A sample of 9000 should become 36000 and be held at 32767, where wrapping to 16 bits
        // would give -29536. The tolerance of 3 covers rounding: half a step at scale 1 grows to
        // 2, and the scaled run adds another half.
        double expected = std::clamp(4.0 * s[0][i], -32768.0, 32767.0);
        ASSERT_NEAR(s[1][i], expected, 3) << "sample " << i;
        clipped += s[1][i] == 32767 || s[1][i] == -32768;
    }
    // Without a clipped sample the comparison above would never have exercised saturation.
    EXPECT_GT(clipped, 0);
}

TEST(Sid, SamplingParametersRefusedWithoutChange) {
    struct Case {
        double clock;
        sampling_method method;
        double rate;
        double pass;
        bool accepted;
    };
    // The limit on 125 x clock / rate is probed from both sides: PAL at 7500 Hz gives about 16421
    // and is refused, 7600 Hz gives about 16205 and is accepted, while NTSC's faster clock puts
    // 7600 Hz over it again. The pass band is probed at 0.9 x rate / 2 = 19845 Hz and 1 Hz above.
    // NAN has its own case because it compares false with any bound, so a plain "too large" test
    // would let it through.
    const Case cases[] = {
        {PAL_HZ, SAMPLE_RESAMPLE, 44100, -1, true},
        {PAL_HZ, SAMPLE_RESAMPLE, 4000, -1, false},  // 125 x clock / rate >= 16384
        {PAL_HZ, SAMPLE_RESAMPLE, 7500, -1, false},
        {PAL_HZ, SAMPLE_RESAMPLE, 7600, -1, true},
        {NTSC_HZ, SAMPLE_RESAMPLE, 7600, -1, false},
        {PAL_HZ, SAMPLE_FAST, 4000, -1, true},
        {PAL_HZ, SAMPLE_INTERPOLATE, 4000, -1, true},
        {0, SAMPLE_FAST, 44100, -1, false},
        {-PAL_HZ, SAMPLE_FAST, 44100, -1, false},
        {PAL_HZ, SAMPLE_FAST, 0, -1, false},
        {PAL_HZ, SAMPLE_INTERPOLATE, -44100, -1, false},
        {PAL_HZ, SAMPLE_RESAMPLE, 44100, 0.9 * 44100 / 2, true},
        {PAL_HZ, SAMPLE_RESAMPLE, 44100, 0.9 * 44100 / 2 + 1, false},
        {PAL_HZ, SAMPLE_FAST, 44100, 30000, false},
        {PAL_HZ, SAMPLE_RESAMPLE, 96000, -1, true},   // pass band capped at 20 kHz
        {PAL_HZ, SAMPLE_RESAMPLE, 500000, -1, true},  // no decimation stage
        {PAL_HZ, SAMPLE_FAST, 44100, NAN, false},
    };
    for (const Case& c : cases) {
        SID sid;
        // Starts from settings unlike the defaults, so a refused call that fell back to 44100 Hz
        // would be noticed as well.
        ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, SAMPLE_FAST, 22050));
        EXPECT_EQ(sid.set_sampling_parameters(c.clock, c.method, c.rate, c.pass), c.accepted)
            << "clock " << c.clock << " method " << c.method << " rate " << c.rate << " pass " << c.pass;
        double expected_rate = c.accepted ? c.rate : 22050;
        double expected_clock = c.accepted ? c.clock : PAL_HZ;
        // The settings in force are seen only through the number of samples: a quarter second
        // gives about 5512 after a refusal, but 1000 if a refused rate of 4000 had been taken
        // over.
        std::vector<short> s = render(sid, static_cast<long>(expected_clock / 4));
        EXPECT_NEAR(static_cast<double>(s.size()), expected_rate / 4, 2) << "rate " << c.rate;
    }
}

TEST(Sid, ClockReturnsEarlyWhenBufferFillsAndContinuesSeamlessly) {
    struct Case {
        sampling_method method;
        double rate;
    };
    const Case cases[] = {
        {SAMPLE_FAST, 44100}, {SAMPLE_FAST, 88200}, {SAMPLE_INTERPOLATE, 44100}, {SAMPLE_RESAMPLE, 44100}};
    // Six chunk lengths and four buffer sizes are stepped by one shared counter, so their pairings
    // change. 5000 cycles make about 224 samples at 44100 Hz, more than any of the buffers holds,
    // which forces early returns.
    const int chunk_cycles[] = {1, 7, 100, 1234, 5000, 33};
    const int buffer_sizes[] = {3, 1, 17, 64};
    for (const Case& c : cases) {
        // Reference: each stretch between writes in one call with a large buffer.
        SID whole;
        ASSERT_TRUE(whole.set_sampling_parameters(PAL_HZ, c.method, c.rate));
        start_music(whole);
        std::vector<short> reference;
        // Large enough for the longest stretch: 59999 cycles at 88200 Hz make about 5400 samples.
        std::vector<short> big(20000);
        long now = 0;
        // One pass more than there are writes: the last one renders up to MUSIC_CYCLES and writes
        // nothing.
        for (size_t w = 0; w <= std::size(WRITES); ++w) {
            long until = w < std::size(WRITES) ? WRITES[w].cycle : MUSIC_CYCLES;
            cycle_count delta = static_cast<cycle_count>(until - now);
            int got = whole.clock(delta, big.data(), static_cast<int>(big.size()));
            // clock() counts delta down by the cycles it has run; 0 means the reference was never
            // cut short by a full buffer.
            EXPECT_EQ(delta, 0);
            reference.insert(reference.end(), big.begin(), big.begin() + got);
            if (w < std::size(WRITES)) whole.write(WRITES[w].reg, WRITES[w].value);
            now = until;
        }

        // The same in small pieces and small buffers with interleave 2.
        SID pieces;
        ASSERT_TRUE(pieces.set_sampling_parameters(PAL_HZ, c.method, c.rate));
        start_music(pieces);
        std::vector<short> joined;
        int turn = 0;
        now = 0;
        for (size_t w = 0; w <= std::size(WRITES); ++w) {
            long until = w < std::size(WRITES) ? WRITES[w].cycle : MUSIC_CYCLES;
            while (now < until) {
                // Cut at the next write, so that each register changes at the same cycle as in the
                // reference.
                cycle_count delta = static_cast<cycle_count>(std::min<long>(chunk_cycles[turn % 6], until - now));
                cycle_count asked = delta;
                while (delta > 0) {
                    int n = buffer_sizes[turn++ % 4];
                    short buffer[2 * 64];
                    // The marker is refilled before each call, so a stray write between the
                    // samples shows in the call that made it.
                    std::fill(std::begin(buffer), std::end(buffer), short{12345});
                    int got = pieces.clock(delta, buffer, n, 2);
                    ASSERT_LE(got, n);
                    // Cycles may be left over only when the buffer is full. This also ends the
                    // test if clock() makes no progress, where the loop would otherwise spin
                    // forever.
                    if (delta > 0) {
                        ASSERT_EQ(got, n) << "returned early with room left";
                    }
                    for (int i = 0; i < got; ++i) {
                        joined.push_back(buffer[2 * i]);
                        ASSERT_EQ(buffer[2 * i + 1], 12345) << "interleave slot written";
                    }
                }
                // delta has been counted down to 0 by now, so the length asked for was kept
                // separately.
                now += asked;
            }
            if (w < std::size(WRITES)) pieces.write(WRITES[w].reg, WRITES[w].value);
        }
        ASSERT_EQ(joined.size(), reference.size()) << "method " << c.method;
        EXPECT_TRUE(joined == reference) << "method " << c.method << " rate " << c.rate;
        // Two silent renderings would also be equal; this makes sure there was something to
        // compare.
        EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 1000);
    }
}

// The chip runs the blocks between samples in batches, with each voice over the whole batch at
// once, and only short runs block by block. Clocked a few cycles at a time, every run is short:
// both ways must give the same samples, with each voice feature that ties blocks together.
TEST(Sid, BatchesSoundLikeBlocksOneByOne) {
    struct Step {
        // Steps come on top of start_music, in ascending order of cycle. Those at cycle 0 take
        // effect before anything is rendered.
        long cycle;
        unsigned reg, value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ring modulation",
         {{0, 0x0E, 0x00},
          {0, 0x0F, 0x31},
          {0, 0x12, 0x21},
          {0, 0x01, 0x1C},
          {0, 0x04, 0x15},
          {20000, 0x0F, 0x07},
          {41000, 0x04, 0x14}}},
        {"noise with pulse writes back",
         {{0, 0x08, 0x40},
          {0, 0x0A, 0x00},
          {0, 0x0B, 0xC1},
          {17000, 0x0B, 0x81},
          {30000, 0x0B, 0x89},
          {30500, 0x0B, 0x81},
          {52000, 0x0B, 0xC1}}},
        {"test bit and held output",
         {{0, 0x01, 0x30},
          {0, 0x04, 0x21},
          {9000, 0x04, 0x29},
          {9100, 0x04, 0x21},
          {23000, 0x04, 0x01},
          {40000, 0x04, 0x00},
          {51000, 0x04, 0x41}}},
        {"voice 3 off and on",
         {{0, 0x17, 0xF1},
          {0, 0x0F, 0x22},
          {0, 0x12, 0x41},
          {0, 0x18, 0x8F},
          {15000, 0x12, 0x01},
          {31000, 0x18, 0x0F},
          {47000, 0x12, 0x11}}},
        {"hard sync from a noise voice",
         {{0, 0x01, 0x21},
          {0, 0x04, 0x81},
          {0, 0x08, 0x07},
          {0, 0x0B, 0x23},
          {25000, 0x01, 0x05},
          {40000, 0x0B, 0x21}}},
        {"fast envelopes",
         {{0, 0x05, 0x00},
          {0, 0x06, 0x80},
          {0, 0x04, 0x11},
          {5000, 0x04, 0x10},
          {12000, 0x05, 0x90},
          {12000, 0x04, 0x11},
          {30000, 0x06, 0x50},
          {45000, 0x04, 0x10}}},
        {"filter modes switched fast",
         {{0, 0x17, 0x97},
          {0, 0x18, 0x1F},
          {300, 0x18, 0x2F},
          {600, 0x18, 0x1F},
          {900, 0x16, 0x90},
          {1200, 0x18, 0x4F},
          {1500, 0x18, 0x2F}}},
        // No voice into the filter at first; then one, whose ringing dies away to exactly zero
        // once it leaves; then another, into the filter at rest.
        {"filter at rest, busy and at rest again",
         {{0, 0x17, 0x00}, {0, 0x16, 0xFF}, {10000, 0x17, 0x01}, {20000, 0x17, 0x00}, {50000, 0x17, 0x04}}},
    };
    // Later than the last step of every case (52000 at most), so each step's effect is heard in
    // the comparison.
    constexpr long END_CYCLE = 60000;
    const sampling_method methods[] = {SAMPLE_FAST, SAMPLE_INTERPOLATE, SAMPLE_RESAMPLE};
    for (const Case& c : cases) {
        for (sampling_method method : methods) {
            std::vector<short> rendered[2];
            // Pass 0 renders each stretch between steps in one go, pass 1 in tiny pieces; nothing
            // else differs.
            for (int few = 0; few < 2; ++few) {
                SID sid;
                ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, method, 44100));
                start_music(sid);
                long now = 0;
                for (size_t s = 0; s <= c.steps.size(); ++s) {
                    const long until = s < c.steps.size() ? c.steps[s].cycle : END_CYCLE;
                    while (now < until) {
                        // Pieces of 1 to 3 cycles hold fewer blocks than a batch takes.
                        const long piece = few ? std::min<long>(1 + now % 3, until - now) : until - now;
                        // The piece length follows from now % 3: from cycle 0 the pieces alternate
                        // between 1 and 2 cycles, and after a step at 20000 (remainder 2) they are
                        // 3 cycles each.
                        std::vector<short> part = render(sid, piece);
                        rendered[few].insert(rendered[few].end(), part.begin(), part.end());
                        now += piece;
                    }
                    if (s < c.steps.size()) sid.write(c.steps[s].reg, c.steps[s].value);
                }
            }
            // Two empty renderings would compare equal, so emptiness is ruled out first.
            ASSERT_FALSE(rendered[0].empty());
            EXPECT_TRUE(rendered[0] == rendered[1]) << c.name << ", method " << method;
        }
    }
}
