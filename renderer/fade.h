#pragma once

// The fade-out at the end of the output: the last samples written are held back until the end
// is known, then written with a gain that falls in a straight line to silence. It sits between
// the renderer and any sink and works on encoded samples, so raw output and files fade alike.

#include <cstddef>
#include <string>
#include <vector>

#include "renderer/render.h"

// Longest fade the option takes.
constexpr double FADE_SECONDS_MAX = 3600.0;

struct FadeTail {
    SampleSink next;
    Encoding encoding = ENCODING_S16;
    std::size_t frame_bytes = 0;      // one sample for every channel
    std::size_t frames = 0;           // the fade's length in frames
    std::vector<unsigned char> ring;  // the latest bytes; grows up to frames * frame_bytes
    std::size_t start = 0;            // the oldest byte once the ring is full
};

// The seconds of the option's text: a whole decimal number from 0 to FADE_SECONDS_MAX.
bool parse_fade_seconds(const std::string& text, double& seconds);

void fade_init(FadeTail& fade, SampleSink next, Encoding encoding, int channels, std::size_t frames);

// The sink that the renderer writes into; its flush passes on what is no longer held back.
SampleSink fade_sink(FadeTail& fade);

// Writes the held frames, the one k frames before the end at gain k / frames (so the last is
// silent, and output shorter than the fade starts below full level), then flushes. Returns
// false, with errno set, when the next sink failed.
bool fade_finish(FadeTail& fade);
