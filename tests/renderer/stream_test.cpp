// The whole program in this process, on the real sound engine. Expectations are taken from
// the engine's own output where they depend on it, so they hold for any correct engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr std::uint64_t kPalTail = 492624;  // half a second of PAL cycles

std::size_t bytes_per_sample(const RenderSettings& s) { return s.s16 || s.fine ? 2 : 1; }

RenderSettings settings_for(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"sonaro"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    RenderSettings settings;
    std::string bad;
    parse_options(static_cast<int>(argv.size()), argv.data(), settings, bad);
    return settings;
}

TEST(Stream, EndMarkerAloneGivesHalfASecond) {
    const std::vector<std::string> arg_sets[] = {
        {},        {"--fast"}, {"--ueber", "3"}, {"-r", "44100", "--s16"}, {"--fein"},
        {"-r", "20000"}, {"--interp"}, {"--ueber", "1"}, {"--ueber", "8", "-r", "8000"},
    };
    for (const std::string& record : {tune_record(), tune_record("1022727"), std::string()}) {
        const StreamInfo info = parse_header(record, "");
        for (const auto& args : arg_sets) {
            const RenderSettings settings = settings_for(args);
            const RunResult run = run_in_process(args, StreamBuilder(record).end());
            const std::string what = (args.empty() ? std::string("defaults") : args[0]) + " " + record.substr(0, 20);
            ASSERT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.err, "") << what;
            const long oversampled = engine_sample_count({tail_cycles(info.clock)}, info, settings);
            const auto samples = static_cast<std::size_t>(oversampled / settings.factor);
            EXPECT_EQ(run.out.size(), samples * bytes_per_sample(settings)) << what;
            // Half a second at the rate, give or take the engine's rounding.
            EXPECT_NEAR(static_cast<double>(samples), settings.rate * 0.5, 2.0) << what;
        }
    }
}

TEST(Stream, DefaultsGiveElevenThousandTwentyFiveBytes) {
    const RunResult run = run_in_process({}, StreamBuilder(tune_record()).end());
    EXPECT_EQ(static_cast<long>(run.out.size()), engine_sample_count({kPalTail}) / 4);
    EXPECT_NEAR(static_cast<double>(run.out.size()), 11025.0, 1.0);
    EXPECT_EQ(run.flushes.size(), 1u);  // once, at the end
}

// A stream with events of one-, two- and three-byte deltas and an end marker with a gap.
struct Event {
    std::uint64_t delta;
    int chip;
    int reg;
    int value;
};
const std::vector<Event> kEvents = {{300, 0, 4, 0x41}, {200000, 0, 24, 15}, {0, 1, 0, 1}, {127, 0, 1, 0x20}, {128, 0, 0, 0}};
constexpr std::uint64_t kEndDelta = 5000;

TEST(Stream, CutAnywhereEndsAsTheReadingRulesSay) {
    const std::string record = tune_record();
    StreamBuilder builder(record);
    std::vector<std::size_t> event_start;
    std::vector<std::size_t> delta_size;
    for (const Event& e : kEvents) {
        event_start.push_back(builder.bytes.size());
        builder.event(e.delta, e.chip, e.reg, e.value);
        Bytes leb;
        append_leb128(leb, e.delta);
        delta_size.push_back(leb.size());
    }
    const std::size_t marker_start = builder.bytes.size();
    const Bytes full = builder.end(kEndDelta);
    const std::size_t header_end = 6 + record.size();

    for (std::size_t length = 0; length <= full.size(); ++length) {
        const RunResult run = run_in_process({}, Bytes(full.begin(), full.begin() + static_cast<long>(length)));
        EXPECT_EQ(run.err, "") << "cut at " << length;
        if (length < header_end) {
            EXPECT_EQ(run.status, 1) << "cut at " << length;
            EXPECT_TRUE(run.out.empty()) << "cut at " << length;
            continue;
        }
        // The deltas rendered: every complete event, and an event's delta when only its
        // control byte is missing (that counts as an end marker).
        std::vector<std::uint64_t> runs;
        bool cut = false;
        for (std::size_t i = 0; i < kEvents.size() && !cut; ++i) {
            const std::size_t control = event_start[i] + delta_size[i];
            if (length == control) runs.push_back(kEvents[i].delta);
            if (length <= control + 1) cut = true;
            else runs.push_back(kEvents[i].delta);
        }
        // The marker's delta (two bytes for 5000) counts once its control byte is due.
        if (!cut && length >= marker_start + 2) runs.push_back(kEndDelta);
        runs.push_back(kPalTail);
        ASSERT_EQ(run.status, 0) << "cut at " << length;
        EXPECT_EQ(static_cast<long>(run.out.size()), engine_sample_count(runs) / 4) << "cut at " << length;
    }
}

TEST(Stream, RandomBytesAfterTheHeaderNeverBreakIt) {
    std::mt19937 random(1964);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string record = tune_record("985248", "8580", "54272,54304,54336");
    for (int seed = 0; seed < 24; ++seed) {
        StreamBuilder builder(record);
        const int count = 64 << (seed % 6);
        for (int i = 0; i < count; ++i) builder.bytes.push_back(static_cast<unsigned char>(byte(random)));
        // Random deltas can reach hours: a reader that leaves after a while keeps the test short.
        RecordingSink reader;
        reader.byte_budget = 40000;
        reader.error = EPIPE;
        const RunResult run = run_in_process({seed % 2 ? "--s16" : "--fein"}, builder.bytes, reader);
        EXPECT_EQ(run.status, 0) << "seed " << seed;
        EXPECT_EQ(run.err, "") << "seed " << seed;
    }
}

TEST(Stream, RandomHeadersNeverBreakIt) {
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string record = tune_record();
    for (int seed = 0; seed < 40; ++seed) {
        // A record with random bytes written over some of it, or random bytes alone.
        std::string text = seed % 2 ? record : std::string(static_cast<std::size_t>(byte(random)), ' ');
        for (char& c : text) {
            if (seed % 2 == 0 || byte(random) < 16) c = static_cast<char>(byte(random));
        }
        const RunResult run = run_in_process({"--fast"}, StreamBuilder(text).end());
        const bool refused = run.status == 1 && run.err.rfind("sonaro: Taktrate ", 0) == 0;
        EXPECT_TRUE(run.status == 0 || refused) << text;
    }
}

TEST(Stream, UnusableSettingsAreRefusedBeforeAnyOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string cps;
        std::string message;
    };
    const Case cases[] = {
        {{"-r", "0"}, "985248", "sonaro: Abtastrate 0 geht nicht\n"},
        {{"-r", "-5"}, "985248", "sonaro: Abtastrate -5 geht nicht\n"},
        {{"-r", "abc"}, "985248", "sonaro: Abtastrate 0 geht nicht\n"},
        {{"-r", "nan"}, "985248", "sonaro: Abtastrate nan geht nicht\n"},
        {{"-r", "inf"}, "985248", "sonaro: Abtastrate inf geht nicht\n"},
        {{"-r", "1e308"}, "985248", "sonaro: Abtastrate 1e+308 geht nicht\n"},  // times 4 overflows
        {{}, "0", "sonaro: Taktrate 0 geht nicht\n"},
        {{"-r", "44100"}, "-985248", "sonaro: Taktrate -985248 geht nicht\n"},
        {{}, "\"PAL\"", "sonaro: Taktrate 0 geht nicht\n"},
        {{"-r", "0"}, "0", "sonaro: Abtastrate 0 geht nicht\n"},  // the rate is looked at first
        {{"--ueber", "0"}, "985248", "sonaro: Faktor 0 geht nicht\n"},
        {{"--ueber", "-3"}, "985248", "sonaro: Faktor -3 geht nicht\n"},
        {{"--ueber", "x"}, "985248", "sonaro: Faktor 0 geht nicht\n"},
        {{"--ueber", "70000"}, "985248", "sonaro: Faktor 70000 geht nicht\n"},
        {{"--ueber", "0", "-r", "0"}, "985248", "sonaro: Faktor 0 geht nicht\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_in_process(c.args, StreamBuilder(tune_record(c.cps)).event(10, 0, 24, 15).end());
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(run.out.empty()) << c.message;
    }
}

// A clock outside 100 kHz to 100 MHz would keep the engine busy for ever: far too many cycles
// per second of sound, or far too many samples per cycle.
TEST(Stream, ImplausibleClocksAreRefusedByName) {
    struct Case {
        std::string cps;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"1e-300", "sonaro: Taktrate 1e-300 geht nicht\n"},
        {"85801022727", "sonaro: Taktrate 8.5801e+10 geht nicht\n"},
        {"99999", "sonaro: Taktrate 99999 geht nicht\n"},
        {"100000001", "sonaro: Taktrate 1e+08 geht nicht\n"},
        {"1e400", "sonaro: Taktrate inf geht nicht\n"},
        {"100000", ""},
        {"100000000", ""},
        {"985248", ""},
    };
    for (const Case& c : cases) {
        // A reader that is gone at the first write keeps an accepted run short.
        RecordingSink gone;
        gone.byte_budget = 0;
        gone.error = EPIPE;
        const RunResult run = run_in_process({}, StreamBuilder(tune_record(c.cps)).event(10, 0, 24, 15).end(), gone);
        EXPECT_EQ(run.status, c.message.empty() ? 0 : 1) << c.cps;
        EXPECT_EQ(run.err, c.message) << c.cps;
    }
}

TEST(Stream, ResamplingIsRefusedExactlyWhenTheEngineRefusesIt) {
    for (const char* rate : {"4000", "22050"}) {
        SID chip;
        const bool accepted = chip.set_sampling_parameters(985248, SAMPLE_RESAMPLE, std::strtod(rate, nullptr), -1, 0.97);
        const RunResult run = run_in_process({"--resample", "-r", rate}, StreamBuilder(tune_record()).end());
        if (accepted) {
            EXPECT_EQ(run.status, 0) << rate;
            EXPECT_EQ(run.err, "") << rate;
        } else {
            EXPECT_EQ(run.status, 1) << rate;
            EXPECT_EQ(run.err, std::string("sonaro: Abtastrate ") + rate + " geht nicht\n");
        }
    }
}

TEST(Stream, WriteFailuresOtherThanBrokenPipeAreReported) {
    struct Case {
        int error;
        bool fail_flushes;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {EPIPE, false, 0, ""},
        {ENOSPC, false, 1, "sonaro: Schreibfehler: No space left on device\n"},
        {EIO, false, 1, "sonaro: Schreibfehler: Input/output error\n"},
        {EPIPE, true, 0, ""},
        {ENOSPC, true, 1, "sonaro: Schreibfehler: No space left on device\n"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        sink.byte_budget = c.fail_flushes ? SIZE_MAX : 1000;
        sink.fail_flushes = c.fail_flushes;
        sink.error = c.error;
        const RunResult run = run_in_process({"--sofort"}, StreamBuilder(tune_record()).event(20000, 0, 24, 15).end(), sink);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_EQ(run.err, c.message);
    }
}

// What the program must write, built straight from the engine: the same set-up calls, each
// chip clocked through the deltas with the writes in between, mixed, filtered the plain way
// and encoded.
// `engine_sounds` tells whether any chip gave a sample other than 0.
Bytes reference_output(const std::string& record, const std::vector<Event>& events, std::uint64_t end_delta,
                       const RenderSettings& settings, bool& engine_sounds) {
    const StreamInfo info = parse_header(record, settings.model_override);
    SID chips[kMaxChips];
    std::vector<short> samples[kMaxChips];
    for (int c = 0; c < info.chip_count; ++c) {
        chips[c].set_chip_model(info.is_8580 ? MOS8580 : MOS6581);
        chips[c].enable_filter(true);
        chips[c].enable_external_filter(true);
        chips[c].set_voice_mask(0x0F ^ settings.mute_mask);
        EXPECT_TRUE(chips[c].set_sampling_parameters(info.clock, settings.method, settings.rate * settings.factor, -1, 0.97));
    }
    auto run = [&](std::uint64_t cycles) {
        for (int c = 0; c < info.chip_count; ++c) {
            std::uint64_t left = cycles;
            short buffer[kMaxBlock];
            while (left > 0) {
                cycle_count piece = static_cast<cycle_count>(left);
                const int n = chips[c].clock(piece, buffer, kMaxBlock, 1);
                samples[c].insert(samples[c].end(), buffer, buffer + n);
                left = static_cast<std::uint64_t>(piece);
            }
        }
    };
    for (const Event& e : events) {
        run(e.delta);
        if (e.chip < info.chip_count) chips[e.chip].write(static_cast<unsigned>(e.reg), static_cast<unsigned>(e.value));
    }
    run(end_delta);
    run(tail_cycles(info.clock));

    engine_sounds = false;
    for (int c = 0; c < info.chip_count; ++c) {
        for (short sample : samples[c]) engine_sounds |= sample != 0;
    }
    Bytes out;
    RingFilter filter(settings.rate, settings.factor);
    const double gain = settings.gain * (info.chip_count > 1 ? 0.7 : 1.0);
    for (std::size_t j = 0; j < samples[0].size(); ++j) {
        int sum = 0;
        for (int c = 0; c < info.chip_count; ++c) sum += samples[c][j];
        double value = sum * gain;
        if (settings.factor >= 2 && !filter.push(value, value)) continue;
        if (settings.s16) {
            const auto word = static_cast<std::uint16_t>(encode_s16(value));
            out.push_back(static_cast<unsigned char>(word & 0xFF));
            out.push_back(static_cast<unsigned char>(word >> 8));
        } else if (settings.fine) {
            std::int8_t coarse = 0;
            std::int8_t fine = 0;
            encode_fine(value, coarse, fine);
            out.push_back(static_cast<unsigned char>(coarse));
            out.push_back(static_cast<unsigned char>(fine));
        } else {
            out.push_back(static_cast<unsigned char>(encode_s8(value)));
        }
    }
    return out;
}

// A short tune: a sawtooth on voice 1 and a pulse on voice 2 of each chip, volume up,
// then the notes changed and released.
std::vector<Event> tune_events(int chips) {
    std::vector<Event> events;
    for (int c = 0; c < chips; ++c) {
        const int add = c * 3;
        const Event setup[] = {
            {c == 0 ? 1000u : 0u, c, 24, 0x0F},  // volume
            {0, c, 5, 0x09},  {0, c, 6, 0xF0},   // voice 1 envelope
            {0, c, 0, 0x00 + add}, {0, c, 1, 0x1C}, {0, c, 4, 0x21},  // voice 1 saw, gate on
            {7, c, 12, 0x00}, {0, c, 13, 0xF0}, {0, c, 9, 0x00}, {0, c, 10, 0x08},
            {0, c, 7, 0x00}, {0, c, 8, 0x0E + add}, {0, c, 11, 0x41},  // voice 2 pulse
        };
        events.insert(events.end(), std::begin(setup), std::end(setup));
    }
    for (int c = 0; c < chips; ++c) {
        events.push_back({40000, c, 1, 0x25});
        events.push_back({19705, c, 4, 0x20});  // a frame later, gate off
        events.push_back({0, c, 11, 0x40});
    }
    return events;
}

TEST(Stream, OutputIsTheEngineOutputMixedFilteredAndEncoded) {
    struct Case {
        int chips;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, {}},
        {1, {"--fast", "--s16"}},
        {1, {"--fein", "--verstaerkung", "3"}},
        {1, {"-r", "44100", "--ueber", "2", "--s16", "--stumm", "1"}},
        {1, {"--modell", "8580", "--s16", "--interp"}},
        {2, {"--s16"}},
        {3, {"--fast"}},
        {3, {"--s16", "--verstaerkung", "4"}},  // clipping
    };
    const char* sids[] = {"54272", "54272,54304", "54272,54304,54336"};
    for (const Case& c : cases) {
        const std::string record = tune_record("985248", "6581", sids[c.chips - 1]);
        const std::vector<Event> events = tune_events(c.chips);
        StreamBuilder builder(record);
        for (const Event& e : events) builder.event(e.delta, e.chip, e.reg, e.value);
        const RunResult run = run_in_process(c.args, builder.end(30000));
        ASSERT_EQ(run.status, 0);
        bool engine_sounds = false;
        const Bytes expected = reference_output(record, events, 30000, settings_for(c.args), engine_sounds);
        ASSERT_EQ(run.out.size(), expected.size()) << c.chips << " chips";
        EXPECT_TRUE(run.out == expected) << c.chips << " chips, " << c.args.size() << " arguments";
        // Where the engine makes a sound, so does the program.
        const bool silent = std::all_of(run.out.begin(), run.out.end(), [](unsigned char b) { return b == 0; });
        EXPECT_FALSE(engine_sounds && silent) << c.chips << " chips, " << c.args.size() << " arguments";
    }
}

}  // namespace
