/*
 * Checks how chips are spread over the two stereo channels. The first test feeds constant-level
 * chips straight into render_cycles and compares exact bytes. The others merge timed register
 * writes into one stream, run the whole program on it with --stereo, split the interleaved output
 * and compare each channel byte for byte with a mono render of a single chip. That comparison
 * works because every stream built here lasts equally long, however many chips it lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "renderer/render.h"
#include "test_support.h"

namespace {

// A chip that gives one sample of `level` every 8 cycles.
struct LevelChip {
    short level = 0;
    // Samples go `interleave` slots apart, starting at buf[0]. The cycles used are taken off
    // delta_t, so a caller can see from it whether a full buffer cut the run short.
    int clock(cycle_count& delta_t, short* buf, int n, int interleave) {
        int stored = 0;
        while (delta_t >= 8 && stored < n) {
            delta_t -= 8;
            buf[stored++ * interleave] = level;
        }
        // Cycles stay in delta_t only when the buffer filled up; otherwise a remainder below 8 is
        // dropped.
        delta_t = stored < n ? 0 : delta_t;
        return stored;
    }
    void write(unsigned, unsigned) {}
};

TEST(Stereo, PanRuleAndLevels) {
    struct Case {
        int chips;
        // The loop below reads MAX_CHIPS entries whatever `chips` says, so this array must be at
        // least that long.
        short levels[3];
        double gain;
        Bytes frame;  // left, then right, 16-bit little-endian
    } cases[] = {
        {1, {1000, 0, 0}, 1.0, {0xE8, 0x03, 0xE8, 0x03}},     // both channels as mono
        {2, {1000, 2000, 0}, 1.0, {0xE8, 0x03, 0xD0, 0x07}},  // one chip each, at full level
        {2, {1000, 2000, 0}, 0.5, {0xF4, 0x01, 0xE8, 0x03}},
        {3, {1000, 1000, 3000}, 1.0, {0x1A, 0x04, 0x92, 0x09}},     // (1000 + 500) 0.7 = 1050, (3000 + 500) 0.7 = 2450
        {3, {0, -2000, 0}, 1.0, {0x44, 0xFD, 0x44, 0xFD}},          // the middle chip alone: -700 in both
        {3, {32767, 32767, 32767}, 1.0, {0xFF, 0x7F, 0xFF, 0x7F}},  // limited per channel
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        // Without oversampling each chip sample becomes one output frame, so the levels can be
        // worked out by hand.
        settings.factor = 1;
        settings.s16 = true;
        settings.stereo = true;
        settings.gain = c.gain;
        auto renderer = std::make_unique<Renderer>();
        RecordingSink recorder;
        renderer_init(*renderer, settings, c.chips, recorder.sink());
        LevelChip chips[MAX_CHIPS];
        for (int i = 0; i < MAX_CHIPS; ++i) chips[i].level = c.levels[i];
        // 24 cycles at 8 per sample make three samples, hence the frame three times in `expected`.
        ASSERT_TRUE(render_cycles(*renderer, chips, 8 * 3));
        Bytes expected;
        for (int i = 0; i < 3; ++i) expected.insert(expected.end(), c.frame.begin(), c.frame.end());
        EXPECT_EQ(recorder.bytes, expected) << c.chips << " chips, gain " << c.gain;
    }
}

// Register writes of one chip at absolute cycles.
struct Write {
    std::uint64_t cycle;
    int reg;
    int value;
};

// A tune for one chip: volume up, a voice with its own frequency and waveform, a frequency
// change half way, then the gate off.
std::vector<Write> voice_part(int frequency_high, int waveform, std::uint64_t offset) {
    return {{offset + 10, 0x18, 0x0F},
            {offset + 20, 0x05, 0x11},
            {offset + 30, 0x06, 0xF8},
            {offset + 40, 0x01, frequency_high},
            {offset + 41, 0x03, 0x08},
            {offset + 50, 0x04, waveform | 1},
            {offset + 40000, 0x01, frequency_high * 2},
            {offset + 90000, 0x04, waveform}};
}

// One stream with each part on the chip of its position (an empty part leaves its chip silent),
// its header listing that many chips.
Bytes stream_of(const std::vector<std::vector<Write>>& parts) {
    std::string sids;
    // Chip addresses lie 32 apart: 54272, 54304, 54336.
    for (std::size_t c = 0; c < parts.size(); ++c) sids += (c ? "," : "") + std::to_string(54272 + 32 * c);
    struct Event {
        std::uint64_t cycle;
        int chip;
        Write write;
    };
    std::vector<Event> events;
    for (std::size_t c = 0; c < parts.size(); ++c) {
        for (const Write& w : parts[c]) events.push_back({w.cycle, static_cast<int>(c), w});
    }
    // Stable, so writes at the same cycle keep their order within a part, and lower chips come
    // first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.cycle < b.cycle; });
    StreamBuilder builder(tune_record("985248", "6581", sids));
    std::uint64_t now = 0;
    for (const Event& e : events) {
        // The stream holds distances, not absolute times: a write at cycle 50 followed by one at
        // 3010 gives a delta of 2960.
        builder.event(e.cycle - now, e.chip, e.write.reg, e.write.value);
        now = e.cycle;
    }
    // Pads every stream to cycle 120000, which makes renders of different parts equally long. No
    // write may come later, or the unsigned difference would wrap.
    return builder.end(120000 - now);
}

// Works on its own copy, so the shared OPTION_SETS stay as they are.
std::vector<std::string> with(std::vector<std::string> options, const std::string& extra) {
    options.push_back(extra);
    return options;
}

// Left and right of interleaved frames of `sample_size` bytes.
std::pair<Bytes, Bytes> split(const Bytes& frames, std::size_t sample_size) {
    std::pair<Bytes, Bytes> channels;
    for (std::size_t at = 0; at + 2 * sample_size <= frames.size(); at += 2 * sample_size) {
        channels.first.insert(channels.first.end(), frames.begin() + at, frames.begin() + at + sample_size);
        channels.second.insert(channels.second.end(), frames.begin() + at + sample_size,
                               frames.begin() + at + 2 * sample_size);
    }
    return channels;
}

// A set that gives two-byte samples must contain --fein or --s16, because sample_size looks for
// nothing else.
const std::vector<std::vector<std::string>> OPTION_SETS = {
    {},
    {"--fein"},
    {"--s16", "-r", "44100"},
    {"--fast"},
    {"--interp", "--s16"},
    {"--resample", "-r", "44100"},
    {"--verstaerkung", "0.5", "--s16"},
};

std::size_t sample_size(const std::vector<std::string>& options) {
    for (const std::string& o : options) {
        if (o == "--fein" || o == "--s16") return 2;
    }
    return 1;
}

TEST(Stereo, TwoChipsEachOnTheirOwnChannel) {
    const auto first = voice_part(0x11, 0x40, 0);
    // Pitch, waveform and start all differ from the first part, so swapped channels cannot pass.
    const auto second = voice_part(0x1C, 0x20, 3000);
    for (const auto& options : OPTION_SETS) {
        const RunResult both = run_in_process(with(options, "--stereo"), stream_of({first, second}));
        const RunResult left = run_in_process(options, stream_of({first}));
        const RunResult right = run_in_process(options, stream_of({second}));
        ASSERT_EQ(both.status, 0);
        ASSERT_FALSE(left.out.empty());
        EXPECT_NE(left.out, right.out) << "the two parts must sound different";
        EXPECT_EQ(both.out.size(), 2 * left.out.size()) << options.size();
        const auto [l, r] = split(both.out, sample_size(options));
        EXPECT_EQ(l, left.out) << (options.empty() ? "" : options[0]);
        EXPECT_EQ(r, right.out) << (options.empty() ? "" : options[0]);
    }
}

TEST(Stereo, OneChipGivesTheMonoOutputTwice) {
    const Bytes stream = stream_of({voice_part(0x11, 0x40, 0)});
    for (const auto& options : OPTION_SETS) {
        const RunResult mono = run_in_process(options, stream);
        const RunResult stereo = run_in_process(with(options, "--stereo"), stream);
        ASSERT_EQ(stereo.status, 0);
        ASSERT_EQ(stereo.out.size(), 2 * mono.out.size());
        const auto [l, r] = split(stereo.out, sample_size(options));
        EXPECT_EQ(l, mono.out);
        EXPECT_EQ(r, mono.out);
    }
}

TEST(Stereo, ThreeChipsOuterChipsSideMiddleChipCentre) {
    const auto first = voice_part(0x11, 0x40, 0);
    const auto middle = voice_part(0x16, 0x10, 1500);
    const auto third = voice_part(0x1C, 0x20, 3000);
    // A chip without writes gives silence, so each channel can be compared with single renders.
    const RunResult silent = run_in_process({"--s16"}, stream_of({{}}));
    ASSERT_EQ(silent.out, Bytes(silent.out.size(), 0));
    for (const auto& options : OPTION_SETS) {
        // This set brings its own gain, which would clash with the 0.7 and 0.35 added below.
        if (std::find(options.begin(), options.end(), "--verstaerkung") != options.end()) continue;
        const auto size = sample_size(options);
        // Outer chips: each on its side at the several-chip level 0.7.
        const RunResult outer = run_in_process(with(options, "--stereo"), stream_of({first, {}, third}));
        const auto [l, r] = split(outer.out, size);
        EXPECT_EQ(l, run_in_process(with(with(options, "--verstaerkung"), "0.7"), stream_of({first})).out);
        EXPECT_EQ(r, run_in_process(with(with(options, "--verstaerkung"), "0.7"), stream_of({third})).out);
        // The middle chip: half of that level in both channels.
        const RunResult centre = run_in_process(with(options, "--stereo"), stream_of({{}, middle, {}}));
        const auto [cl, cr] = split(centre.out, size);
        // 0.35 is 0.7 times one half.
        const Bytes half = run_in_process(with(with(options, "--verstaerkung"), "0.35"), stream_of({middle})).out;
        EXPECT_EQ(cl, half);
        EXPECT_EQ(cr, half);
        EXPECT_EQ(outer.out.size(), 2 * half.size());
    }
}

}  // namespace
