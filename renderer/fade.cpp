/*
 * Delays encoded output by the length of the fade, so that the last frames are still in memory
 * when the end comes. fade_init must run first, since it sets the frame size and ring capacity
 * used by the rest. Writes through fade_sink reach hold, which sends on what no longer fits in the
 * ring; fade_finish scales what is left and sends it. Lengths must be whole frames throughout,
 * because pass_on counts in frames.
 */
#include "renderer/fade.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Passes whole frames on; false (errno set by the next sink) when it took fewer.
bool pass_on(FadeTail& fade, const unsigned char* bytes, std::size_t length) {
    if (length == 0) return true;
    const std::size_t count = length / fade.frame_bytes;
    return fade.next.write(fade.next.context, bytes, fade.frame_bytes, count) == count;
}

// The ring's bytes oldest first, in two pieces: from `start` to the end, then from 0.
bool pass_on_ring(FadeTail& fade, std::size_t length) {
    const std::size_t first = std::min(length, fade.ring.size() - fade.start);
    return pass_on(fade, fade.ring.data() + fade.start, first) && pass_on(fade, fade.ring.data(), length - first);
}

// Holds the latest `capacity` bytes of everything written and passes the older ones on.
bool hold(FadeTail& fade, const unsigned char* bytes, std::size_t length) {
    const std::size_t capacity = fade.frames * fade.frame_bytes;
    // While the ring is filling, start stays 0, so appending at the end keeps the bytes oldest
    // first.
    if (fade.ring.size() < capacity) {
        const std::size_t room = std::min(length, capacity - fade.ring.size());
        fade.ring.insert(fade.ring.end(), bytes, bytes + room);
        bytes += room;
        length -= room;
    }
    if (length == 0) return true;
    if (length >= capacity) {
        // All that was held and the start of the new bytes go out; the end of them is held.
        if (!pass_on_ring(fade, capacity) || !pass_on(fade, bytes, length - capacity)) return false;
        std::memcpy(fade.ring.data(), bytes + length - capacity, capacity);
        fade.start = 0;
        return true;
    }
    // The oldest bytes must go out before the copies below overwrite them. With capacity 8, start
    // 6 and length 4, bytes 6, 7, 0 and 1 leave, the new ones take their places and start becomes
    // 2.
    if (!pass_on_ring(fade, length)) return false;
    const std::size_t first = std::min(length, capacity - fade.start);
    std::memcpy(fade.ring.data() + fade.start, bytes, first);
    std::memcpy(fade.ring.data(), bytes + first, length - first);
    fade.start = (fade.start + length) % capacity;
    return true;
}

std::size_t fade_write(void* context, const void* data, std::size_t size, std::size_t count) {
    auto& fade = *static_cast<FadeTail*>(context);
    return hold(fade, static_cast<const unsigned char*>(data), size * count) ? count : 0;
}

bool fade_flush(void* context) {
    auto& fade = *static_cast<FadeTail*>(context);
    return fade.next.flush(fade.next.context);
}

}  // namespace

bool parse_fade_seconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The range test is negated as a whole so that NaN, which fails both comparisons, is refused.
    if (*end != '\0' || !(value >= 0.0 && value <= FADE_SECONDS_MAX)) return false;
    seconds = value;
    return true;
}

void fade_init(FadeTail& fade, SampleSink next, Encoding encoding, int channels, std::size_t frames) {
    fade.next = next;
    fade.encoding = encoding;
    fade.frame_bytes = sample_bytes(encoding) * static_cast<std::size_t>(channels);
    fade.frames = frames;
    fade.ring.clear();
    fade.start = 0;
}

SampleSink fade_sink(FadeTail& fade) { return SampleSink{&fade, fade_write, fade_flush}; }

bool fade_finish(FadeTail& fade) {
    const std::size_t held = fade.ring.size() / fade.frame_bytes;
    const std::size_t step = sample_bytes(fade.encoding);
    for (std::size_t j = 0; j < held; ++j) {
        // Divides by the full fade length, not by held: with frames 4, four held frames get 0.75,
        // 0.5, 0.25 and 0, two get 0.25 and 0.
        const double gain = static_cast<double>(held - 1 - j) / static_cast<double>(fade.frames);
        unsigned char* frame = fade.ring.data() + (fade.start + j * fade.frame_bytes) % fade.ring.size();
        for (std::size_t at = 0; at < fade.frame_bytes; at += step) {
            encode_sample(fade.encoding, decode_sample(fade.encoding, frame + at) * gain, frame + at);
        }
    }
    // Cleared so that an older error is not taken for this one; output_finish reads a remaining 0
    // as EIO.
    errno = 0;
    const bool written = pass_on_ring(fade, fade.ring.size()) && fade.next.flush(fade.next.context);
    fade.ring.clear();
    fade.start = 0;
    return written;
}
