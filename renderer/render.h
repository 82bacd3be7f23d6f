#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "renderer/decimator.h"
#include "renderer/options.h"
#include "sidsynth/sid.h"

// Where the encoded samples go. Standard output in the program; tests put a recorder here.
// `write` returns how many samples of `size` bytes were taken and leaves errno telling why
// when that is fewer than `count`; `flush` returns false on failure, with errno set.
struct SampleSink {
    void* context = nullptr;
    std::size_t (*write)(void* context, const void* data, std::size_t size, std::size_t count) = nullptr;
    bool (*flush)(void* context) = nullptr;
};

SampleSink stdio_sink(std::FILE* file);

constexpr int kMaxChips = 3;               // a tune drives at most three SID chips
constexpr unsigned kLastRegister = 24;     // $D400-$D418: the SID's writable registers
constexpr int kEndMarker = 0x7F;           // chip 3, register 31: no event can carry it
constexpr std::uint64_t kFlushGapCycles = 1000;  // about a millisecond of CPU time
// SID::clock counts cycles in an int: longer gaps go to it in pieces of at most this.
constexpr cycle_count kMaxClockPiece = 0x7FFFFFFF;

enum Encoding { ENCODING_S8, ENCODING_FINE, ENCODING_S16 };

// Output channels: mono, or left and right interleaved frame by frame.
constexpr int kMaxChannels = 2;

// Sample encodings. Rounding is to nearest with ties to even; every other conversion truncates.
std::int8_t encode_s8(double value);
void encode_fine(double value, std::int8_t& coarse, std::int8_t& fine);
std::int16_t encode_s16(double value);

// Cycles of the half second rendered after the end of the stream.
std::uint64_t tail_cycles(double clock);

// Reads one LEB128 delta: 7 bits per byte, low group first, bit 7 set on all but the last.
// Bits beyond 64 are dropped. Returns false when the input ends inside it.
bool read_delta(std::FILE* in, std::uint64_t& delta);

struct Renderer {
    int chip_count = 1;
    int channels = 1;
    double mix_gain = 1.0;
    bool use_filter = false;
    Encoding encoding = ENCODING_S8;
    Decimator decimator[kMaxChannels];  // each channel filters its own history
    SampleSink sink;
    int write_error = 0;  // errno of the failed write or flush, 0 while all went out

    short chip_samples[kMaxChips][kMaxBlock];
    double mixed[kMaxChannels][kMaxBlock];
    double decimated[kMaxChannels][kMaxBlock];
    unsigned char encoded[kMaxChannels * 2 * kMaxBlock];
};

void renderer_init(Renderer& renderer, const RenderSettings& settings, int chip_count, SampleSink sink);

// Mixes the first `count` samples of each used chip's buffer into the output channels, filters,
// encodes and writes them. Returns false when the sink took fewer than offered.
bool emit_block(Renderer& renderer, int count);

// Flushes the sink; false (with write_error set) on failure.
bool flush_output(Renderer& renderer);

// Lets the chips run for `cycles` and writes every sample produced on the way. Returns false
// when a write fell short.
template <class Chip>
bool render_cycles(Renderer& renderer, Chip* chips, std::uint64_t cycles) {
    while (cycles > 0) {
        const cycle_count piece = cycles > static_cast<std::uint64_t>(kMaxClockPiece)
                                      ? kMaxClockPiece
                                      : static_cast<cycle_count>(cycles);
        // The chips run alike and produce alike; the count and the cycles left come from the last.
        cycle_count left = piece;
        int count = 0;
        for (int c = 0; c < renderer.chip_count; ++c) {
            left = piece;
            count = chips[c].clock(left, renderer.chip_samples[c], kMaxBlock, 1);
        }
        if (count > 0 && !emit_block(renderer, count)) return false;
        const auto used = static_cast<std::uint64_t>(piece - left);
        // An engine that neither runs nor samples would otherwise hold the loop for ever.
        if (used == 0 && count == 0) break;
        cycles -= used;
    }
    return true;
}

enum StreamEnd { STREAM_DONE, STREAM_WRITE_FAILED };

// Replays the events after the header, then renders `tail` cycles more and flushes.
// STREAM_WRITE_FAILED leaves the system's error number in renderer.write_error.
template <class Chip>
StreamEnd play_stream(Renderer& renderer, Chip* chips, std::FILE* in, bool flush_on_gaps, std::uint64_t tail) {
    for (;;) {
        std::uint64_t delta = 0;
        if (!read_delta(in, delta)) break;
        const int control = getc_unlocked(in);
        if (control == EOF || control == kEndMarker) {
            if (!render_cycles(renderer, chips, delta)) return STREAM_WRITE_FAILED;
            break;
        }
        const int value = getc_unlocked(in);
        if (value == EOF) break;  // the unfinished event is dropped
        if (!render_cycles(renderer, chips, delta)) return STREAM_WRITE_FAILED;
        if (flush_on_gaps && delta >= kFlushGapCycles && !flush_output(renderer)) return STREAM_WRITE_FAILED;

        // Bit 7 of the control byte carries nothing.
        const int chip = (control >> 5) & 0x03;
        const unsigned reg = static_cast<unsigned>(control) & 0x1F;
        if (chip < renderer.chip_count && reg <= kLastRegister) {
            chips[chip].write(reg, static_cast<unsigned>(value));
        }
    }
    if (!render_cycles(renderer, chips, tail)) return STREAM_WRITE_FAILED;
    if (!flush_output(renderer)) return STREAM_WRITE_FAILED;
    return STREAM_DONE;
}
