// How the output ends: at the end marker without the ring-out, and faded out over its last
// seconds, for raw output in every encoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// args is a copy, so the shared entries of ARG_SETS stay as they are.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A held sawtooth, ended by a marker with a gap: 300 000 cycles in all.
const std::vector<std::uint64_t> RUNS = {100, 10, 10, 10, 10, 299860};

// Each gap of RUNS comes before its write, the last one before the end marker. The tests pass the
// same list to engine_sample_count(), so the stream must use all its gaps in this order. The gate
// is set last, once volume, pitch and envelope are in place, and is not cleared again: the note
// sounds up to the marker.
Bytes sounding_stream(const std::string& header) {
    return StreamBuilder(header)
        .event(RUNS[0], 0, 24, 15)
        .event(RUNS[1], 0, 1, 0x20)
        .event(RUNS[2], 0, 5, 0x09)
        .event(RUNS[3], 0, 6, 0xF0)
        .event(RUNS[4], 0, 4, 0x21)
        .end(RUNS[5]);
}

const std::vector<std::string> ARG_SETS[] = {
    {}, {"--s16"}, {"--fein", "-r", "44100"}, {"--fast", "--s16"}, {"--interp", "-r", "8000"}, {"--stereo", "--s16"},
};

// Bytes of one frame: 16-bit and fine samples take two, and stereo doubles that, so "--stereo
// --s16" gives 4.
std::size_t frame_bytes(const RenderSettings& s) { return (s.s16 || s.fine ? 2u : 1u) * (s.stereo ? 2u : 1u); }

TEST(Ending, WithoutRingOutTheOutputEndsAtTheEndMarker) {
    const Bytes stream = sounding_stream(tune_record());
    const std::uint64_t cycles = std::accumulate(RUNS.begin(), RUNS.end(), std::uint64_t{0});
    for (const auto& args : ARG_SETS) {
        const RenderSettings settings = settings_for(args);
        const RunResult full = run_in_process(args, stream);
        const RunResult cut = run_in_process(with(args, {"--ohne-nachklang"}), stream);
        ASSERT_EQ(cut.status, 0) << cut.err;
        // The engine runs at factor times the output rate. The division drops a remainder, as a
        // group of fewer than factor samples yields no output.
        const auto samples = static_cast<std::size_t>(engine_sample_count(RUNS, {}, settings) / settings.factor);
        EXPECT_EQ(cut.out.size(), samples * frame_bytes(settings));
        // A second check from time alone: 300000 cycles at 985248 per second last 0.3045 s, which
        // at a rate of 8000 is about 2436 samples.
        EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(cycles) / 985248.0 * settings.rate, 1.0);
        // The same samples as with the ring-out, which only adds to them.
        ASSERT_GT(full.out.size(), cut.out.size());
        // Only the length of cut may be walked here; the assertion before makes sure that full has
        // that many bytes.
        EXPECT_TRUE(std::equal(cut.out.begin(), cut.out.end(), full.out.begin()));
    }
}

TEST(Ending, FadeLeavesTheStartAndEndsInSilence) {
    const Bytes stream = sounding_stream(tune_record());
    for (const auto& args : ARG_SETS) {
        for (const char* seconds : {"0.1", "2"}) {  // shorter and longer than the output
            const RenderSettings settings = settings_for(args);
            const RunResult plain = run_in_process(args, stream);
            const RunResult faded = run_in_process(with(args, {"--ausblenden", seconds}), stream);
            ASSERT_EQ(faded.status, 0) << faded.err;
            ASSERT_EQ(faded.out.size(), plain.out.size());
            const std::size_t frame = frame_bytes(settings);
            const std::size_t fade_bytes = static_cast<std::size_t>(std::stod(seconds) * settings.rate) * frame;
            // A fade longer than the output leaves nothing untouched. The comparison is needed
            // because the unsigned difference would wrap round to a huge number.
            const std::size_t kept = plain.out.size() > fade_bytes ? plain.out.size() - fade_bytes : 0;
            EXPECT_TRUE(std::equal(plain.out.begin(), plain.out.begin() + static_cast<long>(kept), faded.out.begin()));
            // Without this, a fade that did nothing could pass the comparison of the untouched
            // start.
            EXPECT_NE(plain.out, faded.out);
            // Zero bytes are silence in all these encodings, as the samples are signed.
            const Bytes silence(frame, 0);
            EXPECT_TRUE(std::equal(silence.begin(), silence.end(), faded.out.end() - static_cast<long>(frame)));
        }
    }
}

TEST(Ending, BadFadesAreRefusedBeforeReading) {
    for (const char* seconds : {"-1", "x", "1e9", "3601"}) {
        // The stream is empty, so the exact message shows that the option was refused and not the
        // input.
        const RunResult run = run_in_process({"--ausblenden", seconds}, {});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("sonaro: Ausblendzeit ") + seconds + " geht nicht\n");
    }
    // Within range, but more samples than it would hold.
    const RunResult huge =
        run_in_process({"--ausblenden", "3600", "-r", "200000", "--stereo", "--s16"}, sounding_stream(tune_record()));
    // 3600 s at 200000 frames per second are 720 million frames of 4 bytes each, 2.88 billion
    // bytes to hold back.
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "sonaro: Ausblendzeit 3600 geht nicht\n");
}

}  // namespace
