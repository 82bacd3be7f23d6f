// Event lists: a chip handed many writes with the cycles before each must sound exactly as
// when it is clocked and written one event at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sidsynth/sid.h"
#include "tests/sidsynth/sound_analysis.h"

using namespace sound;

namespace {

struct ChipSetup {
    sampling_method method;
    double rate;
    chip_model model;
};
const ChipSetup CHIP_SETUPS[] = {
    {SAMPLE_FAST, 88200, MOS6581},  // the program's default: four times 22050
    {SAMPLE_FAST, 44100, MOS8580},
    {SAMPLE_FAST, 22050, MOS6581},  // samples further apart than the longest block
    {SAMPLE_INTERPOLATE, 44100, MOS6581},
    {SAMPLE_RESAMPLE, 44100, MOS8580},
};

void set_up(SID& sid, const ChipSetup& setup) {
    sid.set_chip_model(setup.model);
    ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, setup.method, setup.rate));
}

// The reference: each event's cycles through clock(), then its write.
std::vector<short> one_at_a_time(const ChipSetup& setup, const std::vector<SidEvent>& events) {
    SID sid;
    set_up(sid, setup);
    std::vector<short> out;
    short buffer[4096];
    for (const SidEvent& e : events) {
        cycle_count delta = e.delta;
        while (delta > 0) {
            const int got = sid.clock(delta, buffer, 4096);
            out.insert(out.end(), buffer, buffer + got);
        }
        sid.write(e.reg, e.value);
    }
    out.push_back(static_cast<short>(sid.read(0x1B)));  // the chip's state at the end too
    out.push_back(static_cast<short>(sid.read(0x1C)));
    return out;
}

// The same events as lists, in calls of `per_call` events at most into buffers of `room`
// samples, every second slot.
std::vector<short> as_lists(const ChipSetup& setup, std::vector<SidEvent> events, int per_call, int room) {
    SID sid;
    set_up(sid, setup);
    std::vector<short> out;
    std::vector<short> buffer(static_cast<size_t>(2 * room), short{12345});
    size_t next = 0;
    while (next < events.size()) {
        const int count = static_cast<int>(std::min<size_t>(per_call, events.size() - next));
        int done = -1;
        const int got = sid.clock(events.data() + next, count, done, buffer.data(), room, 2);
        EXPECT_GE(done, 0);
        EXPECT_LE(done, count);
        EXPECT_LE(got, room);
        if (done < count) {
            EXPECT_EQ(got, room) << "stopped with room left";
        }
        for (int i = 0; i < got; ++i) {
            out.push_back(buffer[static_cast<size_t>(2 * i)]);
            EXPECT_EQ(buffer[static_cast<size_t>(2 * i + 1)], 12345) << "interleave slot written";
        }
        next += static_cast<size_t>(done);
    }
    out.push_back(static_cast<short>(sid.read(0x1B)));
    out.push_back(static_cast<short>(sid.read(0x1C)));
    return out;
}

std::vector<SidEvent> music_start() {
    const unsigned writes[][2] = {
        {0x15, 3},    {0x16, 0x40}, {0x17, 0xF5}, {0x18, 0x1F},  // filter, volume
        {0x00, 0xD6}, {0x01, 0x1C}, {0x02, 0x00}, {0x03, 0x03}, {0x05, 0x09}, {0x06, 0xA4},
        {0x04, 0x41}, {0x07, 0x6B}, {0x08, 0x0E}, {0x0C, 0x24}, {0x0D, 0x80}, {0x0B, 0x21},
        {0x0E, 0x00}, {0x0F, 0x2A}, {0x13, 0x00}, {0x14, 0xF0}, {0x12, 0x81},
    };
    std::vector<SidEvent> events;
    for (const auto& w : writes)
        events.push_back({0, static_cast<unsigned char>(w[0]), static_cast<unsigned char>(w[1])});
    return events;
}

// Random writes to the given registers with random gaps below `longest_gap`.
std::vector<SidEvent> random_writes(std::vector<unsigned> registers, int count, int longest_gap, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<SidEvent> events = music_start();
    for (int i = 0; i < count; ++i) {
        const unsigned reg = registers[random() % registers.size()];
        const int delta = static_cast<int>(random() % static_cast<unsigned>(longest_gap));
        events.push_back({delta, static_cast<unsigned char>(reg), static_cast<unsigned char>(random())});
    }
    events.push_back({20000, SID_NO_WRITE, 0});
    return events;
}

std::vector<unsigned> all_registers() {
    std::vector<unsigned> registers;
    for (unsigned reg = 0; reg < 0x20; ++reg) registers.push_back(reg);  // $19-$1F write nothing
    return registers;
}

}  // namespace

// Each case stresses one way a write can fall inside a run of blocks: every register at any
// time, sample playback through the volume register, voices switched between waveforms (with
// noise combined, sync, ring modulation and the test bit), filter sweeps and mode switches.
TEST(Events, ListsSoundLikeClockAndWriteOneAtATime) {
    struct Case {
        const char* name;
        std::vector<SidEvent> events;
    };
    std::vector<SidEvent> digis = music_start();
    for (int k = 0; k < 3000; ++k) {
        digis.push_back({27 + k % 5, 0x18, static_cast<unsigned char>(0x10 | (k * 7 % 16))});
    }
    std::vector<SidEvent> same_cycle = music_start();
    for (int k = 0; k < 400; ++k) {
        same_cycle.push_back(
            {k % 3 == 0 ? 40 : 0, static_cast<unsigned char>(k % 25), static_cast<unsigned char>(k * 37)});
    }
    const Case cases[] = {
        {"any register, quick", random_writes(all_registers(), 4000, 40, 1)},
        {"any register, sparse", random_writes(all_registers(), 300, 3000, 2)},
        {"sample playback", digis},
        {"voice 2 waveforms", random_writes({0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0B, 0x0B}, 2000, 200, 3)},
        {"voice 3 with sync and ring", random_writes({0x0E, 0x0F, 0x12, 0x12, 0x04, 0x0B}, 2000, 150, 4)},
        {"envelopes", random_writes({0x04, 0x05, 0x06, 0x0B, 0x0C, 0x0D, 0x12, 0x13, 0x14}, 2000, 300, 5)},
        {"filter", random_writes({0x15, 0x16, 0x17, 0x18}, 3000, 100, 6)},
        {"many writes at one cycle", same_cycle},
    };
    for (const ChipSetup& setup : CHIP_SETUPS) {
        for (const Case& c : cases) {
            const std::vector<short> reference = one_at_a_time(setup, c.events);
            ASSERT_GT(reference.size(), 100u) << c.name;
            EXPECT_TRUE(as_lists(setup, c.events, 100000, 4096) == reference)
                << c.name << ", method " << setup.method << ", rate " << setup.rate;
            EXPECT_TRUE(as_lists(setup, c.events, 37, 5) == reference)
                << c.name << ", method " << setup.method << ", rate " << setup.rate << ", small calls";
        }
    }
}

// A full buffer stops the list where the last sample was taken: the event's cycles left stay
// in it and its write waits for the next call, also when no cycle is left.
TEST(Events, FullBufferKeepsTheRestOfTheEvent) {
    struct Case {
        sampling_method method;
        cycle_count delta;  // of the first event
        int room;
        int samples;  // stored by the first call
        int done;
        cycle_count left;  // of the first event's cycles
    };
    // PAL at 44100: a sample every 22.34 cycles, the first on cycle 22, the second on 45.
    const Case cases[] = {
        {SAMPLE_FAST, 22, 1, 1, 0, 0},  // the sample on the event's last cycle fills the buffer
        {SAMPLE_FAST, 21, 1, 0, 2, 0},  // one cycle short: both events done, no sample yet
        {SAMPLE_FAST, 100, 1, 1, 0, 78},        {SAMPLE_FAST, 100, 2, 2, 0, 55},
        {SAMPLE_INTERPOLATE, 100, 1, 1, 0, 77},  // interpolated between cycles 22 and 23
        {SAMPLE_RESAMPLE, 0, 1, 0, 2, 0},
    };
    for (const Case& c : cases) {
        for (int lists = 0; lists < 2; ++lists) {
            SID sid;
            ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, c.method, 44100));
            std::vector<SidEvent> events = {{c.delta, 0x18, 0x0F}, {0, SID_NO_WRITE, 0}};
            short buffer[4];
            int done = -1;
            const int got = lists ? sid.clock(events.data(), 2, done, buffer, c.room)
                                  : clock_events_in_turn(sid, events.data(), 2, done, buffer, c.room, 1);
            EXPECT_EQ(got, c.samples) << "delta " << c.delta << ", room " << c.room << ", lists " << lists;
            EXPECT_EQ(done, c.done) << "delta " << c.delta << ", room " << c.room << ", lists " << lists;
            if (done == 0) {
                EXPECT_EQ(events[0].delta, c.left) << "delta " << c.delta << ", room " << c.room;
            }
            // Nothing written yet when the first event is not done: the bus shows no value.
            EXPECT_EQ(sid.read(0x18), done > 0 ? 0x0Fu : 0u) << "delta " << c.delta << ", lists " << lists;
        }
    }
}

TEST(Events, EmptyCallsAndNegativeDeltas) {
    struct Case {
        int count;
        int room;
        cycle_count delta;
        int done;
    };
    const Case cases[] = {
        {0, 16, 100, 0},  // no events
        {1, 0, 100, 0},   // no room
        {1, 16, -5, 1},   // a negative delta runs no cycles, the write is made
    };
    for (const Case& c : cases) {
        for (sampling_method method : {SAMPLE_FAST, SAMPLE_INTERPOLATE}) {
            SID sid;
            ASSERT_TRUE(sid.set_sampling_parameters(PAL_HZ, method, 44100));
            SidEvent event = {c.delta, 0x18, 0x0F};
            short buffer[16];
            int done = -1;
            EXPECT_EQ(sid.clock(&event, c.count, done, buffer, c.room), 0) << "count " << c.count;
            EXPECT_EQ(done, c.done) << "count " << c.count << ", room " << c.room << ", method " << method;
            EXPECT_EQ(sid.read(0x18), c.done ? 0x0Fu : 0u) << "count " << c.count << ", room " << c.room;
        }
    }
}
