// The whole program in this process, on the real sound engine. Expectations are taken from
// the engine's own output where they depend on it, so they hold for any correct engine; only
// the short tune's first samples are pinned by value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "c64/clock.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t PAL_TAIL = 492624;  // half a second of PAL cycles

std::size_t bytes_per_sample(const RenderSettings& s) { return s.s16 || s.fine ? 2 : 1; }

TEST(Stream, EndMarkerAloneGivesHalfASecond) {
    const std::vector<std::string> arg_sets[] = {
        {},
        {"--fast"},
        {"--ueber", "3"},
        {"-r", "44100", "--s16"},
        {"--fein"},
        {"-r", "20000"},
        {"--interp"},
        {"--ueber", "1"},
        {"--ueber", "8", "-r", "8000"},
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
    EXPECT_EQ(static_cast<long>(run.out.size()), engine_sample_count({PAL_TAIL}) / 4);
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
const std::vector<Event> EVENT_LIST = {
    {300, 0, 4, 0x41}, {200000, 0, 24, 15}, {0, 1, 0, 1}, {127, 0, 1, 0x20}, {128, 0, 0, 0}};
constexpr std::uint64_t END_DELTA = 5000;

TEST(Stream, CutAnywhereEndsAsTheReadingRulesSay) {
    const std::string record = tune_record();
    StreamBuilder builder(record);
    std::vector<std::size_t> event_start;
    std::vector<std::size_t> delta_size;
    for (const Event& e : EVENT_LIST) {
        event_start.push_back(builder.bytes.size());
        builder.event(e.delta, e.chip, e.reg, e.value);
        Bytes leb;
        append_leb128(leb, e.delta);
        delta_size.push_back(leb.size());
    }
    const std::size_t marker_start = builder.bytes.size();
    const Bytes full = builder.end(END_DELTA);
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
        for (std::size_t i = 0; i < EVENT_LIST.size() && !cut; ++i) {
            const std::size_t control = event_start[i] + delta_size[i];
            if (length == control) runs.push_back(EVENT_LIST[i].delta);
            if (length <= control + 1)
                cut = true;
            else
                runs.push_back(EVENT_LIST[i].delta);
        }
        // The marker's delta (two bytes for 5000) counts once its control byte is due.
        if (!cut && length >= marker_start + 2) runs.push_back(END_DELTA);
        runs.push_back(PAL_TAIL);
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
        const bool accepted =
            chip.set_sampling_parameters(985248, SAMPLE_RESAMPLE, std::strtod(rate, nullptr), -1, 0.97);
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
        const RunResult run =
            run_in_process({"--sofort"}, StreamBuilder(tune_record()).event(20000, 0, 24, 15).end(), sink);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_EQ(run.err, c.message);
    }
}

// A short tune: a sawtooth on voice 1 and a pulse on voice 2, volume up after 1000 cycles, then
// the note changed and released.
const std::vector<Event> TUNE_EVENTS = {
    {1000, 0, 24, 0x0F},                                        // volume
    {0, 0, 5, 0x09},     {0, 0, 6, 0xF0},                       // voice 1 envelope
    {0, 0, 0, 0x00},     {0, 0, 1, 0x1C},     {0, 0, 4, 0x21},  // voice 1 saw, gate on
    {7, 0, 12, 0x00},    {0, 0, 13, 0xF0},    {0, 0, 9, 0x00},  {0, 0, 10, 0x08},
    {0, 0, 7, 0x00},     {0, 0, 8, 0x0E},     {0, 0, 11, 0x41},  // voice 2 pulse
    {40000, 0, 1, 0x25}, {19705, 0, 4, 0x20},                    // a frame later, gate off
    {0, 0, 11, 0x40},
};
constexpr std::uint64_t TUNE_END = 30000;
const char* const SIDS[] = {"54272", "54272,54304", "54272,54304,54336"};

// The tune on `chips` chips, played alike by those in `playing` and not at all by the others.
Bytes tune_stream(int chips, const std::vector<int>& playing) {
    StreamBuilder builder(tune_record("985248", "6581", SIDS[chips - 1]));
    for (const Event& e : TUNE_EVENTS) {
        std::uint64_t delta = e.delta;
        for (int chip : playing) {
            builder.event(delta, chip, e.reg, e.value);
            delta = 0;
        }
    }
    return builder.end(TUNE_END);
}

// The 16-bit words of a --s16 render.
std::vector<int> words(const Bytes& out) {
    std::vector<int> w;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        w.push_back(static_cast<std::int16_t>(out[i] | out[i + 1] << 8));
    return w;
}

// One chip at the sample rate itself (no oversampling, gain 1, 16 bits): the engine's samples
// as they are.
std::vector<int> chip_samples(double rate, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--ueber", "1", "-r", std::to_string(static_cast<int>(rate)), "--s16"};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult run = run_in_process(args, tune_stream(1, {0}));
    EXPECT_EQ(run.status, 0);
    return words(run.out);
}

std::vector<std::uint64_t> tune_runs() {
    std::vector<std::uint64_t> runs;
    for (const Event& e : TUNE_EVENTS) runs.push_back(e.delta);
    runs.push_back(TUNE_END);
    runs.push_back(PAL_TAIL);
    return runs;
}

TEST(Stream, EverySamplingMethodGivesTheEngineCountAndSoundsOnlyAfterTheFirstWrite) {
    struct Case {
        std::vector<std::string> args;
        sampling_method method;
    };
    const Case cases[] = {{{}, SAMPLE_FAST}, {{"--interp"}, SAMPLE_INTERPOLATE}, {{"--resample"}, SAMPLE_RESAMPLE}};
    constexpr double RATE_HZ = 44100;
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.rate = RATE_HZ;
        settings.factor = 1;
        settings.method = c.method;
        const std::vector<int> samples = chip_samples(RATE_HZ, c.args);
        ASSERT_EQ(static_cast<long>(samples.size()), engine_sample_count(tune_runs(), {}, settings)) << c.method;
        // Sample k falls due (k + 1) sample periods after the start: those before the volume write
        // at cycle 1000 hear nothing (then the 6581's volume step sounds).
        std::size_t before = 0;
        while (std::llround((before + 1) * PAL_CLOCK_HZ / RATE_HZ) < 1000) ++before;
        const std::size_t silent = static_cast<std::size_t>(
            std::find_if(samples.begin(), samples.end(), [](int s) { return s != 0; }) - samples.begin());
        EXPECT_GE(silent, before) << c.method;
        // The sample taken nearest to its time hears the write at once; the others' filters
        // take a little longer.
        if (c.method == SAMPLE_FAST) {
            EXPECT_EQ(silent, before);
        }
    }
}

// The tune's first samples after the volume write, from the engine as it stands: any change to
// the sound shows here first.
TEST(Stream, TheShortTuneSoundsAsPinned) {
    const std::vector<int> samples = chip_samples(44100);
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [](int s) { return s != 0; }) - samples.begin());
    const int pinned[] = {4869, 11469, 12046, 12056, 12011, 11952, 11904, 11845};
    ASSERT_GE(samples.size(), first + std::size(pinned));
    for (std::size_t k = 0; k < std::size(pinned); ++k) EXPECT_EQ(samples[first + k], pinned[k]) << k;
}

TEST(Stream, EncodingsAndGainWriteTheSameSamples) {
    const std::vector<int> samples = chip_samples(44100);
    ASSERT_FALSE(samples.empty());
    const std::vector<std::string> one = {"--ueber", "1", "-r", "44100"};
    auto render = [&](std::vector<std::string> more) {
        more.insert(more.begin(), one.begin(), one.end());
        const RunResult run = run_in_process(more, tune_stream(1, {0}));
        EXPECT_EQ(run.status, 0);
        return run.out;
    };
    const Bytes coarse = render({});
    const Bytes fine = render({"--fein"});
    const std::vector<int> louder = words(render({"--s16", "--verstaerkung", "3"}));
    ASSERT_EQ(coarse.size(), samples.size());
    ASSERT_EQ(fine.size(), 2 * samples.size());
    ASSERT_EQ(louder.size(), samples.size());
    std::size_t wrong_coarse = 0, wrong_fine = 0, wrong_louder = 0, clipped = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double s = samples[k];
        wrong_coarse += static_cast<std::int8_t>(coarse[k]) != encode_s8(s);
        std::int8_t c = 0, f = 0;
        encode_fine(s, c, f);
        wrong_fine += static_cast<std::int8_t>(fine[2 * k]) != c || static_cast<std::int8_t>(fine[2 * k + 1]) != f;
        wrong_louder += louder[k] != encode_s16(s * 3.0);
        clipped += std::abs(s * 3.0) > 32767;
    }
    EXPECT_EQ(wrong_coarse, 0u);
    EXPECT_EQ(wrong_fine, 0u);
    EXPECT_EQ(wrong_louder, 0u);
    EXPECT_GT(clipped, 0u);  // the gain reaches the limits, so the clipping is seen too
}

TEST(Stream, OversamplingFiltersTheSignalAtTheHigherRate) {
    const std::vector<int> fast = chip_samples(88200);
    const RunResult run = run_in_process({"--s16"}, tune_stream(1, {0}));  // 22050 Hz, factor 4
    ASSERT_EQ(run.status, 0);
    const std::vector<int> out = words(run.out);
    RingFilter filter(22050, 4);
    std::vector<int> expected;
    for (int s : fast) {
        double value = 0;
        if (filter.push(s, value)) expected.push_back(encode_s16(value));
    }
    EXPECT_EQ(out, expected);
}

TEST(Stream, ChipsMixAsTheirPlacesSay) {
    const std::vector<int> samples = chip_samples(44100);
    // A channel holds `sum` playing chips' samples added, at `level` each, times the gain.
    struct Channel {
        int sum;
        double level;
    };
    struct Case {
        int chips;
        std::vector<int> playing;
        bool stereo;
        Channel left;
        Channel right;
        double gain;
    };
    const Case cases[] = {
        {2, {0, 1}, false, {2, 1}, {}, 0.7},  // two or three chips share one chip's headroom
        {3, {0, 1, 2}, false, {3, 1}, {}, 0.7},
        {3, {2}, false, {1, 1}, {}, 0.7},
        {2, {0}, true, {1, 1}, {0, 1}, 1},  // stereo: chip 1 left, chip 2 right, each at full level
        {2, {1}, true, {0, 1}, {1, 1}, 1},
        {3, {1}, true, {1, 0.5}, {1, 0.5}, 0.7},  // of three, chip 2 in both at half level
        {3, {2}, true, {0, 1}, {1, 1}, 0.7},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--ueber", "1", "-r", "44100", "--s16"};
        if (c.stereo) args.push_back("--stereo");
        const RunResult run = run_in_process(args, tune_stream(c.chips, c.playing));
        ASSERT_EQ(run.status, 0);
        const std::vector<int> out = words(run.out);
        const std::size_t channels = c.stereo ? 2 : 1;
        ASSERT_EQ(out.size(), channels * samples.size()) << c.chips << " chips";
        auto expected = [&](const Channel& channel, int s) {
            return encode_s16(static_cast<double>(channel.sum * s) * channel.level * c.gain);
        };
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            wrong += out[channels * k] != expected(c.left, samples[k]);
            if (c.stereo) wrong += out[2 * k + 1] != expected(c.right, samples[k]);
        }
        EXPECT_EQ(wrong, 0u) << c.chips << " chips, playing " << c.playing.size() << (c.stereo ? ", stereo" : "");
    }
}

}  // namespace
