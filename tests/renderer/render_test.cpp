#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "renderer/render.h"
#include "test_support.h"

namespace {

// A stand-in chip with the engine's clock contract: one sample of `level` every `period`
// cycles. It keeps the cycles it was asked for and the writes it saw, with their times.
struct FakeChip {
    std::uint64_t period = 8;
    short level = 0;
    std::uint64_t time = 0;
    cycle_count largest_request = 0;
    struct Write {
        std::uint64_t time;
        unsigned reg;
        unsigned value;
    };
    std::vector<Write> writes;

    int clock(cycle_count& delta_t, short* buf, int n, int interleave) {
        largest_request = std::max(largest_request, delta_t);
        int stored = 0;
        while (delta_t > 0 && stored < n) {
            const std::uint64_t to_next = period - time % period;
            if (to_next > static_cast<std::uint64_t>(delta_t)) {
                time += static_cast<std::uint64_t>(delta_t);
                delta_t = 0;
                break;
            }
            time += to_next;
            delta_t -= static_cast<cycle_count>(to_next);
            buf[stored * interleave] = level;
            ++stored;
        }
        return stored;
    }
    void write(unsigned reg, unsigned value) { writes.push_back({time, reg, value}); }
};

struct Rig {
    std::unique_ptr<Renderer> renderer = std::make_unique<Renderer>();
    FakeChip chips[MAX_CHIPS];
    RecordingSink recorder;

    Rig(const RenderSettings& settings, int chip_count) {
        renderer_init(*renderer, settings, chip_count, recorder.sink());
    }
    StreamEnd play(const Bytes& events, bool flush_on_gaps = false, std::uint64_t tail = 0) {
        MemoryFile in(events);
        return play_stream(*renderer, chips, in.file, flush_on_gaps, tail);
    }
};

RenderSettings fast(double gain = 1.0) {
    RenderSettings settings;
    settings.factor = 1;
    settings.gain = gain;
    return settings;
}

TEST(Render, MixesChipsWithGainAndEncodes) {
    struct Case {
        int chips;
        short level;  // every chip's sample
        double gain;
        bool s16;
        bool fine;
        Bytes sample;
    };
    const Case cases[] = {
        {1, 1000, 1.0, true, false, {0xE8, 0x03}},                                           // 1000, low byte first
        {2, 1000, 1.0, true, false, {0x78, 0x05}},                                           // 2000 * 0.7 = 1400
        {3, -1000, 1.0, true, false, {0xCC, 0xF7}},                                          // -3000 * 0.7 = -2100
        {1, 1000, 2.5, true, false, {0xC4, 0x09}},                                           // 2500
        {3, 32767, 1.0, true, false, {0xFF, 0x7F}},                                          // 68810 limited to 32767
        {3, -32768, 1.0, true, false, {0x00, 0x80}}, {3, 32767, 1.0, false, false, {0x7F}},  // 8-bit limit 127
        {1, 300, 1.0, false, true, {0x01, 0x0B}},                                            // the fine pair 1, 11
        {1, 300, 1.0, true, true, {0x2C, 0x01}},                                             // s16 wins over fine
        {1, -300, 1.0, false, false, {0xFF}},                                                // -1.17 rounds to -1
        {2, 1000, 0.0, false, false, {0x00}},
    };
    for (const Case& c : cases) {
        RenderSettings settings = fast(c.gain);
        settings.s16 = c.s16;
        settings.fine = c.fine;
        Rig rig(settings, c.chips);
        for (FakeChip& chip : rig.chips) chip.level = c.level;
        ASSERT_TRUE(render_cycles(*rig.renderer, rig.chips, 8 * 5));  // five samples
        Bytes expected;
        for (int i = 0; i < 5; ++i) expected.insert(expected.end(), c.sample.begin(), c.sample.end());
        EXPECT_EQ(rig.recorder.bytes, expected) << c.chips << " chips, level " << c.level;
    }
}

TEST(Render, OnlyValidChipsAndRegistersAreWritten) {
    // Two chips announced. Each event comes 10 cycles after the one before.
    struct Case {
        unsigned char control;
        int chip;  // -1: no write
        unsigned reg;
    };
    const Case cases[] = {
        {0x00, 0, 0},  {0x18, 0, 24}, {0x19, -1, 0}, {0x1F, -1, 0},                 // registers 25-31 do not exist
        {0x20, 1, 0},  {0x38, 1, 24}, {0x39, -1, 0}, {0x40, -1, 0}, {0x58, -1, 0},  // chip 2 is not in use
        {0x60, -1, 0}, {0x78, -1, 0},                                               // chip 3
        {0x80, 0, 0},  {0x9F, -1, 0}, {0xA5, 1, 5},  {0xFF, -1, 0},                 // bit 7 carries nothing
    };
    StreamBuilder stream("");
    for (const Case& c : cases) stream.raw_event(10, c.control, c.control ^ 0x55);
    const Bytes full = stream.end(3);
    const Bytes events(full.begin() + 6, full.end());

    Rig rig(fast(), 2);
    ASSERT_EQ(rig.play(events), STREAM_DONE);
    std::vector<FakeChip::Write> expected[2];
    std::uint64_t time = 0;
    for (const Case& c : cases) {
        time += 10;
        if (c.chip >= 0) expected[c.chip].push_back({time, c.reg, static_cast<unsigned>(c.control ^ 0x55)});
    }
    for (int chip = 0; chip < 2; ++chip) {
        ASSERT_EQ(rig.chips[chip].writes.size(), expected[chip].size()) << "chip " << chip;
        for (std::size_t i = 0; i < expected[chip].size(); ++i) {
            EXPECT_EQ(rig.chips[chip].writes[i].time, expected[chip][i].time) << "chip " << chip << " write " << i;
            EXPECT_EQ(rig.chips[chip].writes[i].reg, expected[chip][i].reg) << "chip " << chip << " write " << i;
            EXPECT_EQ(rig.chips[chip].writes[i].value, expected[chip][i].value) << "chip " << chip << " write " << i;
        }
    }
    EXPECT_TRUE(rig.chips[2].writes.empty());
    EXPECT_EQ(rig.chips[0].time, time + 3);  // the end marker's delta is rendered too
    EXPECT_EQ(rig.chips[2].time, 0u);        // an unused chip never runs
}

TEST(Render, DeltaZeroWritesTogetherAndLongGapsRunInFull) {
    const std::uint64_t gap = (std::uint64_t{1} << 33) + 5;  // beyond a 32-bit count
    const std::uint64_t end_gap = std::uint64_t{1} << 31;
    StreamBuilder stream("");
    stream.event(gap, 0, 4, 0x41).event(0, 0, 5, 0x09);
    const Bytes full = stream.end(end_gap);
    Rig rig(fast(), 1);
    rig.chips[0].period = std::uint64_t{1} << 24;  // few samples: the test costs little
    ASSERT_EQ(rig.play(Bytes(full.begin() + 6, full.end()), false, 7), STREAM_DONE);

    const FakeChip& chip = rig.chips[0];
    ASSERT_EQ(chip.writes.size(), 2u);
    EXPECT_EQ(chip.writes[0].time, gap);
    EXPECT_EQ(chip.writes[1].time, gap);
    EXPECT_EQ(chip.time, gap + end_gap + 7);
    EXPECT_LE(chip.largest_request, MAX_CLOCK_PIECE);
    EXPECT_EQ(rig.recorder.bytes.size(), (gap + end_gap + 7) >> 24);  // every sample of the way
}

TEST(Render, DeltaReadsAllSixtyFourBits) {
    const struct {
        Bytes bytes;
        bool complete;
        std::uint64_t delta;
    } cases[] = {
        {{0x00}, true, 0},
        {{0x7F}, true, 127},
        {{0x80, 0x01}, true, 128},
        {{0xAC, 0x02}, true, 300},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 0xFFFFFFFF},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, true, std::uint64_t{1} << 32},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, UINT64_MAX},
        // Groups beyond 64 bits are dropped, the bytes are still taken.
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFE, 0x7F}, true, 1},
        {{}, false, 0},
        {{0x80}, false, 0},
        {{0xFF, 0xFF}, false, 0},
    };
    for (const auto& c : cases) {
        Bytes input = c.bytes;
        input.push_back(0x5A);  // what follows stays unread
        if (!c.complete) {
            input.pop_back();
        }
        MemoryFile in(input);
        std::uint64_t delta = 12345;
        EXPECT_EQ(read_delta(in.file, delta), c.complete) << c.bytes.size();
        if (c.complete) {
            EXPECT_EQ(delta, c.delta) << c.bytes.size();
            EXPECT_EQ(std::getc(in.file), 0x5A);
        }
    }
}

TEST(Render, SofortFlushesAfterGapsOfAThousandCycles) {
    struct Case {
        bool flush_on_gaps;
        std::uint64_t delta;
        std::vector<std::size_t> flushes;  // bytes written at each flush
    };
    // One sample per 8 cycles, no filter: the first event's delta gives delta/8 bytes.
    const Case cases[] = {
        {true, 999, {124 + 2}},        // the end flush only
        {true, 1000, {125, 125 + 2}},  // right after the gap's samples, before the write
        {false, 1000, {125 + 2}},
        {true, 100000, {12500, 12500 + 2}},
    };
    for (const Case& c : cases) {
        Rig rig(fast(), 1);
        StreamBuilder stream("");
        stream.event(c.delta, 0, 24, 15).event(16, 0, 24, 0);  // 16 cycles: no flush
        const Bytes full = stream.end();
        ASSERT_EQ(rig.play(Bytes(full.begin() + 6, full.end()), c.flush_on_gaps), STREAM_DONE);
        EXPECT_EQ(rig.recorder.flushes, c.flushes) << c.delta;
    }
}

TEST(Render, FailedWritesAndFlushesStopTheStream) {
    struct Case {
        std::size_t byte_budget;
        bool fail_flushes;
        bool flush_on_gaps;
        std::size_t bytes_written;
    };
    // 2000 cycles of events, 800 of tail: 250 + 100 samples at one per 8 cycles.
    const Case cases[] = {
        {100, false, false, 100},      // inside the events
        {300, false, false, 300},      // inside the tail
        {SIZE_MAX, true, true, 250},   // the flush after the gap
        {SIZE_MAX, true, false, 350},  // the flush at the end
    };
    for (const Case& c : cases) {
        Rig rig(fast(), 1);
        rig.recorder.byte_budget = c.byte_budget;
        rig.recorder.fail_flushes = c.fail_flushes;
        rig.recorder.error = EIO;
        StreamBuilder stream("");
        stream.event(2000, 0, 24, 15);
        const Bytes full = stream.end();
        EXPECT_EQ(rig.play(Bytes(full.begin() + 6, full.end()), c.flush_on_gaps, 800), STREAM_WRITE_FAILED)
            << c.byte_budget;
        EXPECT_EQ(rig.renderer->write_error, EIO);
        EXPECT_EQ(rig.recorder.bytes.size(), c.bytes_written) << c.byte_budget;
    }
}

}  // namespace
