// Events read ahead: the program hands each chip its writes many at a time. Long, busy streams
// for one to three chips must give exactly what rendering event by event gives.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/frame.h"
#include "renderer/render.h"
#include "test_support.h"

namespace {

struct Event {
    std::uint64_t delta;
    int control;
    int value;
};

// Busy writes to every register of every chip (some beyond the chips in use and beyond $18),
// with gaps from 0 to `longest_gap` cycles, more than a chunk holds.
std::vector<Event> busy_events(int count, unsigned longest_gap, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Event> events;
    for (int chip = 0; chip < 3; ++chip) {
        const int base = chip << 5;
        const Event start[] = {{0, base | 0x18, 0x1F}, {0, base | 0x17, 0xF3}, {0, base | 0x16, 0x50},
                               {0, base | 0x05, 0x08}, {0, base | 0x06, 0xC8}, {0, base | 0x01, 0x11},
                               {0, base | 0x04, 0x41}, {0, base | 0x0C, 0x00}, {0, base | 0x0D, 0xF0},
                               {0, base | 0x08, 0x07}, {0, base | 0x0B, 0x21}};
        events.insert(events.end(), std::begin(start), std::end(start));
    }
    for (int i = 0; i < count; ++i) {
        const std::uint64_t delta = random() % (longest_gap + 1);
        const int control = static_cast<int>(random() % SJE_END_MARKER);  // any control byte but the end marker
        events.push_back({delta, control, static_cast<int>(random() % 256)});
    }
    return events;
}

// Each event's cycles through every chip's clock() and the renderer's emit_block(), then its
// write: rendering event by event.
Bytes event_by_event(const std::string& record, const std::vector<Event>& events, std::uint64_t end_delta,
                     const std::vector<std::string>& args) {
    RenderSettings settings;
    std::string bad;
    std::vector<const char*> argv{"sonaro"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), settings, bad), CLI_RUN);
    const StreamInfo info = parse_header(record, settings.model_override);
    SID chips[MAX_CHIPS];
    EXPECT_TRUE(setup_chips(chips, info, settings));
    RecordingSink recorder;
    const auto renderer = std::make_unique<Renderer>();
    renderer_init(*renderer, settings, info.chip_count, recorder.sink());
    auto run = [&](std::uint64_t cycles) {
        while (cycles > 0) {
            cycle_count left = 0;
            int count = 0;
            for (int c = 0; c < info.chip_count; ++c) {
                left = static_cast<cycle_count>(cycles);
                count = chips[c].clock(left, renderer->chip_samples[c], MAX_BLOCK, 1);
            }
            EXPECT_TRUE(emit_block(*renderer, count));
            cycles = static_cast<std::uint64_t>(left);
        }
    };
    for (const Event& e : events) {
        run(e.delta);
        const int chip = (e.control >> 5) & 3;
        const unsigned reg = static_cast<unsigned>(e.control) & 0x1F;
        if (chip < info.chip_count && reg < SJE_REGISTERS) chips[chip].write(reg, static_cast<unsigned>(e.value));
    }
    run(end_delta);
    run(tail_cycles(info.clock));
    return recorder.bytes;
}

}  // namespace

TEST(Chunks, BusyStreamsSoundLikeEventByEvent) {
    struct Case {
        int chips;
        unsigned longest_gap;
        std::vector<std::string> args;
    };
    const Case
        cases[] =
            {
                {1, 60, {}},
                {1, 600, {"--s16", "-r", "44100"}},
                {1, 60, {"--interp"}},
                {2, 60, {"--stereo", "--s16"}},
                {3, 200, {}},
                {3, 60, {"--stereo", "--fein"}},
                {2, 2000, {"--sofort"}},  // chunks end at every gap of 1000 cycles or more
            };
    const char* sids[] = {"54272", "54272,54304", "54272,54304,54336"};
    for (const Case& c : cases) {
        const std::string record = tune_record("985248", "6581", sids[c.chips - 1]);
        const std::vector<Event> events = busy_events(3 * CHUNK_EVENTS, c.longest_gap, 7 + c.chips);
        StreamBuilder builder(record);
        for (const Event& e : events) builder.raw_event(e.delta, static_cast<unsigned char>(e.control), e.value);
        const RunResult run = run_in_process(c.args, builder.end(777));
        ASSERT_EQ(run.status, 0);
        const Bytes expected = event_by_event(record, events, 777, c.args);
        ASSERT_GT(expected.size(), 1000u);
        EXPECT_TRUE(run.out == expected) << c.chips << " chips, longest gap " << c.longest_gap << ", " << c.args.size()
                                         << " arguments";
    }
}
