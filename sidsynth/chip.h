#pragma once

// The state of one SID chip, shared by its two halves: sid.cpp (registers, sampling methods
// and the public calls) and batch.cpp (the blocks queued and run in passes through voices,
// mixer, filter and output stage). Private to sidsynth/.

#include <algorithm>
#include <array>
#include <cstdint>

#include "c64/clock.h"
#include "c64/sid_chip.h"
#include "sidsynth/envelope.h"
#include "sidsynth/filter.h"
#include "sidsynth/resampler.h"
#include "sidsynth/sid.h"
#include "sidsynth/voice.h"

constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
constexpr double OUTPUT_SCALE = 1.0 / 128.0;
constexpr unsigned VOICE_MASK_ALL = 0x0F;

// The mixer's levels (batch.cpp says how they are used).
constexpr int32_t ENVELOPE_SCALE = 255;
constexpr int32_t k6581WaveZero = 0x380;
constexpr int32_t k8580WaveZero = 0x800;
constexpr int32_t k6581VoiceDc = 0x800 * ENVELOPE_SCALE;
constexpr int32_t k8580MixerDc = 3 * k6581VoiceDc / 40;

// Blocks run together in one batch, SAMPLE_FAST samples waiting for them, and writes among them.
constexpr int BATCH_BLOCKS = 256;
constexpr int BATCH_SAMPLES = 256;
constexpr int BATCH_WRITES = 256;

// The settings of a voice's waveform: control and pulse width registers.
struct WaveSettings {
    uint32_t control;
    uint32_t pulse_width;
};

// A register write queued with the blocks: made after `block` blocks of the batch.
struct QueuedWrite {
    uint16_t block;
    uint8_t reg;
    uint8_t value;
};

// Blocks queued to run together and what each pass leaves for the next: the voices'
// accumulators and shift registers, the envelope levels of one voice, each voice's share of
// the mixer and the chip output after each block.
struct Batch {
    uint8_t lengths[BATCH_BLOCKS];
    int count = 0;
    uint32_t cycles = 0;  // in the blocks queued
    QueuedWrite writes[BATCH_WRITES];
    int write_count = 0;
    int voice_writes[3] = {0, 0, 0};  // writes to each voice's registers among them
    uint32_t written_controls = 0;    // the control values among the writes, ORed
    bool noise_combined = false;      // one of them combines noise with another waveform
    uint32_t ends[BATCH_BLOCKS];      // cycles from the batch's start to the end of each block (unit blocks: unused)
    uint32_t acc[3][BATCH_BLOCKS];
    uint32_t noise[3][BATCH_BLOCKS];
    uint16_t level[BATCH_BLOCKS];
    int32_t signal[3][BATCH_BLOCKS];
    int32_t filtered[BATCH_BLOCKS];
    int32_t direct[BATCH_BLOCKS];
    double out[BATCH_BLOCKS + 1];  // out[0]: output before the batch; out[k]: after k blocks
    // SAMPLE_FAST: samples taken after sample_block[i] of the queued blocks; they go to the
    // caller's buffer `buf` after the `stored` ones already there, every `interleave`-th slot.
    int sample_block[BATCH_SAMPLES];
    int samples = 0;
    short* buf = nullptr;
    int stored = 0;
    int interleave = 1;

    // Every block one cycle: the batches of SAMPLE_INTERPOLATE and SAMPLE_RESAMPLE (or by chance).
    bool unit_blocks() const { return cycles == static_cast<uint32_t>(count); }
};

struct SID::Impl {
    chip_model model = MOS6581;
    Oscillator osc[3]{};
    Envelope env[3]{};
    Filter filter{};
    ExternalFilter external{};
    bool filter_enabled = true;
    bool external_enabled = true;
    unsigned voice_mask = VOICE_MASK_ALL;

    unsigned cutoff = 0;     // 11 bits
    unsigned resonance = 0;  // 4 bits
    unsigned routing = 0;    // $D417 bits 0-3
    unsigned mode_volume = 0;
    double volume_gain = 0;
    int32_t filter_mask[3] = {0, 0, 0};  // all ones for a voice that goes through the filter
    int32_t direct_mask[3] = {0, 0, 0};  // all ones for a voice that goes past it to the volume stage

    int32_t wave_zero = k6581WaveZero;
    int32_t voice_dc = k6581VoiceDc;
    int32_t mixer_dc = 0;

    unsigned bus_value = 0;
    uint32_t bus_value_cycles = 0;  // left until the bus value fades
    uint32_t pending = 0;           // cycles run by the voices' clocks but not yet by the chip
    double output = 0;              // chip output after the last block, mixer units

    double clock_freq = PAL_CLOCK_HZ;
    double sample_freq = DEFAULT_SAMPLE_RATE;
    sampling_method method = SAMPLE_FAST;
    int64_t cycles_per_sample = 0;  // 32.32 fixed point
    int64_t next_sample = 0;        // cycles to the next sample time, 32.32 fixed point
    double previous_output = 0;     // SAMPLE_INTERPOLATE: output one cycle earlier
    double sample_scale = OUTPUT_SCALE;
    Resampler resampler;
    Batch batch;

    void reset();
    void update_model();
    void update_cutoff() { filter_set_cutoff(filter, model, cutoff, resonance, clock_freq); }
    void update_routing();
    void write_voice(unsigned reg, unsigned value);
    void write_analogue(unsigned reg, unsigned value);
    void write_register(unsigned reg, unsigned value);
    void hold_bus(unsigned value);
    void fade_bus(uint32_t cycles);
    void queue_block(uint32_t cycles);
    void queue_write(unsigned reg, unsigned value);
    void run_batch();
    void run_voices_in_turn();
    void run_passes();
    void run_oscillators();
    void run_voice(int v, const WaveSettings& start);
    void run_analogue();
    int run_cycles(int count);
    void flush();
    void advance(uint32_t cycles);
    void queue_pending();
    void settle();
    void write(unsigned reg, unsigned value);
    unsigned read(unsigned reg);
    void start_samples(short* buf, int interleave);
    int queue_cycles(cycle_count& delta_t, int n, int stored);
    int clock_fast(cycle_count& delta_t, short* buf, int n, int interleave);
    int clock_fast_events(SidEvent* events, int count, int& done, short* buf, int n, int interleave);
    int queue_short_blocks(cycle_count& delta_t, int n, int stored);
    int clock_interpolate(cycle_count& delta_t, short* buf, int n, int interleave);
    int clock_resample(cycle_count& delta_t, short* buf, int n, int interleave);
};

// Nearest, ties to even, as lrint rounds by default: adding and taking away 2^52 + 2^51
// leaves the value rounded to an integer (exact for |value| < 2^51).
inline short to_sample(double value) {
    constexpr double ROUNDING_SHIFT = 6755399441055744.0;
    double clamped = std::clamp(value, -32768.0, 32767.0);
    return static_cast<short>((clamped + ROUNDING_SHIFT) - ROUNDING_SHIFT);
}

inline unsigned voice_field(unsigned reg) { return reg % REGISTERS_PER_VOICE; }

inline void envelope_write(Envelope& env, unsigned field, unsigned value) {
    switch (field) {
        case VOICE_CONTROL: envelope_write_control(env, value); break;
        case VOICE_ATTACK_DECAY: envelope_write_attack_decay(env, value); break;
        case VOICE_SUSTAIN_RELEASE: envelope_write_sustain_release(env, value); break;
        default: break;
    }
}

// The chip's data bus shows `value` (written or read) until it fades.
inline void SID::Impl::hold_bus(unsigned value) {
    bus_value = value;
    bus_value_cycles = model == MOS6581 ? SID_BUS_VALUE_CYCLES_6581 : SID_BUS_VALUE_CYCLES_8580;
}

inline void SID::Impl::fade_bus(uint32_t cycles) {
    bus_value_cycles = bus_value_cycles > cycles ? bus_value_cycles - cycles : 0;
}

inline void SID::Impl::queue_block(uint32_t cycles) {
    if (batch.count == BATCH_BLOCKS) flush();
    batch.lengths[batch.count] = static_cast<uint8_t>(cycles);
    batch.ends[batch.count++] = batch.cycles += cycles;
}

inline void SID::Impl::advance(uint32_t cycles) {
    fade_bus(cycles);
    pending += cycles;
    while (pending >= MAX_BLOCK_CYCLES) {
        queue_block(MAX_BLOCK_CYCLES);
        pending -= MAX_BLOCK_CYCLES;
    }
}

inline void SID::Impl::queue_pending() {
    if (pending > 0) {
        queue_block(pending);
        pending = 0;
    }
}

inline void SID::Impl::settle() {
    queue_pending();
    flush();
}
