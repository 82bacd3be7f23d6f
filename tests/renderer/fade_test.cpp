// The fade-out between renderer and sink: what passes on at once, what is held back, and the
// gains of the held frames, however the writes are cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "renderer/fade.h"
#include "test_support.h"

namespace {

// 16-bit mono frames, little-endian.
Bytes words(const std::vector<int>& values) {
    Bytes out;
    for (const int v : values) {
        // Going through the unsigned type gives negative values their two's complement bytes: -70
        // is 0xFFBA, written as BA FF.
        const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        out.push_back(static_cast<unsigned char>(word & 0xFF));
        out.push_back(static_cast<unsigned char>(word >> 8));
    }
    return out;
}

// Writes `input` through a fade of `frames` frames in pieces of `piece` frames.
RecordingSink fade_through(const Bytes& input, Encoding encoding, int channels, std::size_t frames, std::size_t piece,
                           bool& finished) {
    // The fade writes into this recorder through the sink it gets, so the recorder is declared
    // first and returned only after fade_finish().
    RecordingSink recorder;
    FadeTail fade;
    fade_init(fade, recorder.sink(), encoding, channels, frames);
    const SampleSink sink = fade_sink(fade);
    const std::size_t frame_bytes = sample_bytes(encoding) * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < input.size(); at += piece * frame_bytes) {
        // The last piece may be shorter: 40 frames in pieces of 7 are five full writes and one of
        // 5. The sink must report every frame as taken, including those it only holds back.
        const std::size_t count = std::min(piece, (input.size() - at) / frame_bytes);
        EXPECT_EQ(sink.write(sink.context, input.data() + at, frame_bytes, count), count);
    }
    // The held frames leave only here, because no earlier write can know that it was the last.
    finished = fade_finish(fade);
    return recorder;
}

TEST(Fade, LastFramesFallToSilenceInAStraightLineHoweverTheWritesAreCut) {
    std::vector<int> values(40);
    // Runs from 1000 down to -1730 and changes sign between frame 14 (20) and frame 15 (-50), so
    // truncation is tested on both sides of zero.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1000 - 70 * static_cast<int>(i);  // both signs
    const Bytes input = words(values);
    struct Case {
        std::size_t fade_frames;
        std::size_t piece;
    };
    // Pieces shorter than, equal to and longer than the fade, then a fade of one frame, of the
    // whole input and of more than the input.
    const Case cases[] = {{8, 1}, {8, 3}, {8, 8}, {8, 9}, {8, 40}, {1, 5}, {40, 7}, {64, 5}, {64, 40}};
    for (const Case& c : cases) {
        bool finished = false;
        const RecordingSink out = fade_through(input, ENCODING_S16, 1, c.fade_frames, c.piece, finished);
        ASSERT_TRUE(finished);
        std::vector<int> expected = values;
        // k counts back from the last frame, whose gain is 0; with 8 fade frames the eighth from
        // the end gets 7/8. A fade longer than the input keeps its slope: with 64 frames the first
        // of the 40 gets 39/64, so 1000 becomes 609.
        for (std::size_t k = 0; k < std::min(c.fade_frames, values.size()); ++k) {
            int& v = expected[values.size() - 1 - k];
            v = static_cast<int>(v * static_cast<double>(k) / static_cast<double>(c.fade_frames));  // truncated
        }
        EXPECT_EQ(out.bytes, words(expected)) << c.fade_frames << " " << c.piece;
        ASSERT_FALSE(out.flushes.empty());
        // The last flush must come after every byte has been passed on, the held ones included.
        EXPECT_EQ(out.flushes.back(), input.size());
    }
}

TEST(Fade, OnlyTheHeldFramesWaitForTheEnd) {
    const Bytes input = words(std::vector<int>(30, 500));
    RecordingSink recorder;
    FadeTail fade;
    fade_init(fade, recorder.sink(), ENCODING_S16, 1, 10);
    const SampleSink sink = fade_sink(fade);
    // All 30 frames count as taken, though the last 10 stay in the fade.
    ASSERT_EQ(sink.write(sink.context, input.data(), 2, 30), 30u);
    ASSERT_TRUE(sink.flush(sink.context));
    // 30 frames less the 10 held are 20 frames, or 40 bytes. The flush must not push the held ones
    // out, as more frames could still follow and they would then need full gain.
    EXPECT_EQ(recorder.bytes, Bytes(input.begin(), input.begin() + 40));
    ASSERT_TRUE(fade_finish(fade));
    EXPECT_EQ(recorder.bytes.size(), input.size());
}

TEST(Fade, EveryEncodingAndBothChannelsEndSilent) {
    const struct {
        Encoding encoding;
        int channels;
    } cases[] = {{ENCODING_S8, 1}, {ENCODING_FINE, 1}, {ENCODING_S16, 2}, {ENCODING_S8, 2}, {ENCODING_FINE, 2}};
    for (const auto& c : cases) {
        const std::size_t frame_bytes = sample_bytes(c.encoding) * static_cast<std::size_t>(c.channels);
        Bytes input;
        for (int i = 0; i < 20 * c.channels; ++i) {
            unsigned char sample[2];
            // The signs alternate from sample to sample. In stereo this makes one channel positive
            // and the other negative throughout, so mixed-up channels would show as a changed
            // sign.
            encode_sample(c.encoding, (i % 2 == 0 ? 1 : -1) * 20000.0, sample);
            input.insert(input.end(), sample, sample + sample_bytes(c.encoding));
        }
        bool finished = false;
        const RecordingSink out = fade_through(input, c.encoding, c.channels, 6, 4, finished);
        ASSERT_TRUE(finished);
        ASSERT_EQ(out.bytes.size(), input.size());
        const std::size_t faded_from = input.size() - 6 * frame_bytes;
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + static_cast<long>(faded_from), out.bytes.begin()));
        // Goes sample by sample, not frame by frame, so both channels are checked. The first faded
        // frame already has gain 5/6, and 20000 is large enough for that to lower even an 8-bit
        // value: 78 becomes 65.
        for (std::size_t at = faded_from; at < input.size(); at += sample_bytes(c.encoding)) {
            const double before = decode_sample(c.encoding, input.data() + at);
            const double after = decode_sample(c.encoding, out.bytes.data() + at);
            EXPECT_LT(std::abs(after), std::abs(before)) << at;
            // Zero is allowed because the last frame, and small products, end there.
            EXPECT_GE(after * before, 0.0) << at;  // the sign stays
        }
        for (std::size_t at = input.size() - frame_bytes; at < input.size(); ++at) EXPECT_EQ(out.bytes[at], 0) << at;
    }
}

TEST(Fade, FailuresOfTheNextSinkAreReported) {
    const Bytes input = words(std::vector<int>(30, 500));
    // 20 frames, or 40 bytes, pass on during the write, so a budget of 10 fails there. A budget of
    // 50 lets them through and then has too little left for the 20 held bytes.
    for (const std::size_t budget : {std::size_t{10}, std::size_t{50}}) {  // while passing on, and at the end
        RecordingSink recorder;
        recorder.byte_budget = budget;
        FadeTail fade;
        fade_init(fade, recorder.sink(), ENCODING_S16, 1, 10);
        const SampleSink sink = fade_sink(fade);
        // Cleared so that ENOSPC can only come from this round.
        errno = 0;
        const bool taken = sink.write(sink.context, input.data(), 2, 30) == 30;
        // The failure may show in either call, and fade_finish() runs only if the write took
        // everything.
        EXPECT_FALSE(taken && fade_finish(fade)) << budget;
        EXPECT_EQ(errno, ENOSPC) << budget;
    }
}

// Both ends of the range, 0 and 3600, are valid. A blank in front is accepted, but anything after
// the number is not, and neither are the words for NaN and infinity.
TEST(Fade, SecondsAreAPlainNumberInRange) {
    const struct {
        const char* text;
        bool valid;
        double seconds;
    } cases[] = {{"5", true, 5.0},   {"0.25", true, 0.25}, {"0", true, 0.0}, {"3600", true, 3600.0},
                 {"3601", false, 0}, {"-1", false, 0},     {"", false, 0},   {"5s", false, 0},
                 {"nan", false, 0},  {"inf", false, 0},    {" 5", true, 5.0}};
    for (const auto& c : cases) {
        // Lies outside the range, so even for "0" it shows whether the result was stored. After a
        // refusal the value is not checked.
        double seconds = -1.0;
        EXPECT_EQ(parse_fade_seconds(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
