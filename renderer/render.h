#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "renderer/decimator.h"
#include "renderer/options.h"
#include "sidsynth/sid.h"
#include "stream/sje_format.h"

// Where the encoded samples go. Standard output in the program; tests put a recorder here.
// `write` returns how many samples of `size` bytes were taken and leaves errno telling why
// when that is fewer than `count`; `flush` returns false on failure, with errno set.
struct SampleSink {
    void* context = nullptr;
    std::size_t (*write)(void* context, const void* data, std::size_t size, std::size_t count) = nullptr;
    bool (*flush)(void* context) = nullptr;
};

SampleSink stdio_sink(std::FILE* file);

constexpr int MAX_CHIPS = SJE_MAX_CHIPS;          // every chip a stream can name
constexpr std::uint64_t FLUSH_GAP_CYCLES = 1000;  // about a millisecond of CPU time
// SID::clock counts cycles in an int: longer gaps go to it in pieces of at most this.
constexpr cycle_count MAX_CLOCK_PIECE = 0x7FFFFFFF;

enum Encoding { ENCODING_S8, ENCODING_FINE, ENCODING_S16 };

// Output channels: mono, or left and right interleaved frame by frame.
constexpr int MAX_CHANNELS = 2;

// Sample encodings. Rounding is to nearest with ties to even; every other conversion truncates.
std::int8_t encode_s8(double value);
void encode_fine(double value, std::int8_t& coarse, std::int8_t& fine);
std::int16_t encode_s16(double value);

// One sample's bytes in an encoding, and the value they stand for.
std::size_t sample_bytes(Encoding encoding);
void encode_sample(Encoding encoding, double value, unsigned char* out);
double decode_sample(Encoding encoding, const unsigned char* in);

// Cycles of the half second rendered after the end of the stream.
std::uint64_t tail_cycles(double clock);

// Reads one LEB128 delta: 7 bits per byte, low group first, bit 7 set on all but the last.
// Bits beyond 64 are dropped. Returns false when the input ends inside it.
bool read_delta(std::FILE* in, std::uint64_t& delta);

// Events read ahead and handed to the chips together, per chip.
constexpr int CHUNK_EVENTS = 1024;

// The events read ahead for each chip: its writes, each with the cycles since its previous one,
// and the cycles since its last write. All chips' lists span the same cycles, at most
// MAX_CLOCK_PIECE, so no delta overflows a cycle_count.
struct EventChunk {
    SidEvent events[MAX_CHIPS][CHUNK_EVENTS + 1];  // room for the closing run
    int count[MAX_CHIPS] = {};
    cycle_count since_write[MAX_CHIPS] = {};
    cycle_count cycles = 0;
};

struct Renderer {
    int chip_count = 1;
    int channels = 1;
    double mix_gain = 1.0;
    bool use_filter = false;
    Encoding encoding = ENCODING_S8;
    Decimator decimator[MAX_CHANNELS];  // each channel filters its own history
    SampleSink sink;
    int write_error = 0;  // errno of the failed write or flush, 0 while all went out

    short chip_samples[MAX_CHIPS][MAX_BLOCK];
    double mixed[MAX_CHANNELS][MAX_BLOCK];
    double decimated[MAX_CHANNELS][MAX_BLOCK];
    unsigned char encoded[MAX_CHANNELS * 2 * MAX_BLOCK];
    EventChunk chunk;
};

void renderer_init(Renderer& renderer, const RenderSettings& settings, int chip_count, SampleSink sink);

// Mixes the first `count` samples of each used chip's buffer into the output channels, filters,
// encodes and writes them. Returns false when the sink took fewer than offered.
bool emit_block(Renderer& renderer, int count);

// Flushes the sink; false (with write_error set) on failure.
bool flush_output(Renderer& renderer);

// A chip's event run: its own where it has one, else clock() and write() one event at a time.
template <class Chip> int clock_chip_events(Chip& chip, SidEvent* events, int count, int& done, short* buf, int n) {
    if constexpr (requires { chip.clock(events, count, done, buf, n, 1); }) {
        return chip.clock(events, count, done, buf, n, 1);
    } else {
        return clock_events_in_turn(chip, events, count, done, buf, n, 1);
    }
}

// Lets the chips run through the events of `chunk` and writes every sample produced on the way,
// then empties the chunk. Returns false when a write fell short.
template <class Chip> bool render_chunk(Renderer& renderer, Chip* chips, EventChunk& chunk) {
    int position[MAX_CHIPS] = {};
    for (int c = 0; c < renderer.chip_count; ++c) {
        chunk.events[c][chunk.count[c]++] = SidEvent{chunk.since_write[c], SID_NO_WRITE, 0};
        chunk.since_write[c] = 0;
    }
    for (;;) {
        // The chips run alike and produce alike; the count comes from the last.
        int count = 0;
        bool moved = false;
        bool left = false;
        for (int c = 0; c < renderer.chip_count; ++c) {
            SidEvent* events = chunk.events[c] + position[c];
            const int remaining = chunk.count[c] - position[c];
            if (remaining == 0) continue;
            const cycle_count before = events[0].delta;
            int done = 0;
            count = clock_chip_events(chips[c], events, remaining, done, renderer.chip_samples[c], MAX_BLOCK);
            moved = moved || count > 0 || done > 0 || events[0].delta != before;
            position[c] += done;
            left = left || position[c] < chunk.count[c];
        }
        if (count > 0 && !emit_block(renderer, count)) return false;
        // An engine that neither runs nor samples would otherwise hold the loop for ever.
        if (!left || !moved) break;
    }
    for (int c = 0; c < renderer.chip_count; ++c) chunk.count[c] = 0;
    chunk.cycles = 0;
    return true;
}

// Adds `cycles` to the chunk, rendering it whenever it spans as many cycles as it can take.
template <class Chip> bool chunk_run(Renderer& renderer, Chip* chips, EventChunk& chunk, std::uint64_t cycles) {
    while (cycles > 0) {
        if (chunk.cycles == MAX_CLOCK_PIECE && !render_chunk(renderer, chips, chunk)) return false;
        const std::uint64_t room = static_cast<std::uint64_t>(MAX_CLOCK_PIECE - chunk.cycles);
        const auto piece = static_cast<cycle_count>(cycles < room ? cycles : room);
        chunk.cycles += piece;
        for (int c = 0; c < renderer.chip_count; ++c) chunk.since_write[c] += piece;
        cycles -= static_cast<std::uint64_t>(piece);
    }
    return true;
}

// Adds a write for `chip` at the chunk's end, rendering the chunk when that chip's list is full.
template <class Chip>
bool chunk_write(Renderer& renderer, Chip* chips, EventChunk& chunk, int chip, unsigned reg, unsigned value) {
    if (chunk.count[chip] == CHUNK_EVENTS && !render_chunk(renderer, chips, chunk)) return false;
    chunk.events[chip][chunk.count[chip]++] =
        SidEvent{chunk.since_write[chip], static_cast<unsigned char>(reg), static_cast<unsigned char>(value)};
    chunk.since_write[chip] = 0;
    return true;
}

// Lets the chips run for `cycles` and writes every sample produced on the way. Returns false
// when a write fell short.
template <class Chip> bool render_cycles(Renderer& renderer, Chip* chips, std::uint64_t cycles) {
    return chunk_run(renderer, chips, renderer.chunk, cycles) && render_chunk(renderer, chips, renderer.chunk);
}

enum StreamEnd { STREAM_DONE, STREAM_WRITE_FAILED };

// Replays the events after the header, then renders `tail` cycles more and flushes.
// STREAM_WRITE_FAILED leaves the system's error number in renderer.write_error. The events are
// read ahead and rendered a chunk at a time; with `flush_on_gaps` a chunk ends at each gap.
template <class Chip>
StreamEnd play_stream(Renderer& renderer, Chip* chips, std::FILE* in, bool flush_on_gaps, std::uint64_t tail) {
    EventChunk& chunk = renderer.chunk;
    for (;;) {
        std::uint64_t delta = 0;
        if (!read_delta(in, delta)) break;
        const int control = getc_unlocked(in);
        if (control == EOF || control == SJE_END_MARKER) {
            if (!chunk_run(renderer, chips, chunk, delta)) return STREAM_WRITE_FAILED;
            break;
        }
        const int value = getc_unlocked(in);
        if (value == EOF) break;  // the unfinished event is dropped
        if (!chunk_run(renderer, chips, chunk, delta)) return STREAM_WRITE_FAILED;
        if (flush_on_gaps && delta >= FLUSH_GAP_CYCLES &&
            (!render_chunk(renderer, chips, chunk) || !flush_output(renderer))) {
            return STREAM_WRITE_FAILED;
        }

        // Bit 7 of the control byte carries nothing.
        const int chip = static_cast<int>((static_cast<unsigned>(control) >> SJE_CHIP_SHIFT) & SJE_CHIP_MASK);
        const unsigned reg = static_cast<unsigned>(control) & SJE_REGISTER_MASK;
        if (chip < renderer.chip_count && reg < SJE_REGISTERS &&
            !chunk_write(renderer, chips, chunk, chip, reg, static_cast<unsigned>(value))) {
            return STREAM_WRITE_FAILED;
        }
    }
    if (!render_cycles(renderer, chips, tail)) return STREAM_WRITE_FAILED;
    if (!flush_output(renderer)) return STREAM_WRITE_FAILED;
    return STREAM_DONE;
}
