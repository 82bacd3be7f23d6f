#include "sidsynth/chip.h"

// The chip's blocks: queued with the writes among them and run in batches, pass by pass, through
// the voices, the mixer, the filter and the output stage; the one place of each of their
// formulas. When blocks end and samples are taken is sid.cpp's; the voices' and filters' own
// steps are voice.h's, envelope.h's and filter.h's.
//
// Mixer model: each voice gives (waveform - waveform zero) x envelope plus a
// voice DC level. On the 6581 the waveform DAC's zero lies at $380 of 12 bits
// and every voice carries a DC level of half the DAC range at full envelope
// scale, so the master volume (a multiplying DAC behind the mixer) scales a
// standing DC level: volume writes are audible with all voices silent, the
// way sample playback through $D418 works. The 8580's voices are centred
// ($800) and without DC; only a small mixer offset (1/40 of the 6581's level)
// remains, so the same writes are barely audible there.
// Routing: voices with their $D417 bit go through the filter, the others
// straight to the volume stage, except voice 3 when $D418 bit 7 is set.
// Output: the mixer's full range (three voices at full envelope with the
// 6581's DC, volume 15: 4.01M units) maps into the 16-bit range by 1/128,
// and the result saturates at the 16-bit limits.
//
// Timing: voices, envelopes and filters advance together in blocks of up to
// MAX_BLOCK_CYCLES. A block ends at the latest after MAX_BLOCK_CYCLES cycles,
// at each sample taken (SAMPLE_FAST) and before each register access, and
// never because a call to clock() ends, so the output does not depend on how
// the caller splits the cycles. SAMPLE_INTERPOLATE and SAMPLE_RESAMPLE need the
// output of every cycle and run blocks of one cycle.
// Batches: the blocks are queued and run together, up to BATCH_BLOCKS at a time,
// in passes (the accumulators, then each voice's envelope, waveform and mixer
// share, then the analogue side block by block). The integer sums are the same
// and the floating-point steps come in the same order as block by block, so a
// batch gives the same samples. In batches in which noise is combined with another
// waveform (its write-back ties each block to the next) the voices go block by
// block, by the one-block steps that the batch routines build on; the mixer and
// the analogue side run over the batch all the same, so each formula has one place.
// Writes handed over with the cycles before them (an event list) are queued with
// the blocks, each at the block boundary where it falls; every pass makes the
// writes that concern it when it gets there, so the writes need not cut the
// batch. A plain write() runs what is queued first.

#include <array>
#include <utility>

static_assert(MAX_BLOCK_CYCLES <= FILTER_MAX_BLOCK, "filter coefficients for every block length");
static_assert(MAX_BLOCK_CYCLES <= ENVELOPE_LONGEST_BLOCK, "envelope runs over blocks of every length");

namespace {

// Block ends of a batch of single cycles.
constexpr std::array<uint32_t, BATCH_BLOCKS> SINGLE_CYCLE_ENDS = [] {
    std::array<uint32_t, BATCH_BLOCKS> ends{};
    for (int k = 0; k < BATCH_BLOCKS; ++k) ends[k] = static_cast<uint32_t>(k + 1);
    return ends;
}();

// The block ends of a batch: for blocks of one cycle they are 1, 2, 3 ..., kept once for all
// rather than written for every batch.
const uint32_t* block_ends(const Batch& b) { return b.unit_blocks() ? SINGLE_CYCLE_ENDS.data() : b.ends; }

// The blocks of a batch run by `run(from, to)`, with the writes that `concerns` picks each made
// by `apply` once the blocks before it are run; `any` tells whether there can be one.
template <class Concerns, class Run, class Apply>
void run_between_writes(const Batch& b, bool any, Concerns concerns, Run run, Apply apply) {
    int from = 0;
    if (any) {
        for (int w = 0; w < b.write_count; ++w) {
            const QueuedWrite& write = b.writes[w];
            if (!concerns(write.reg)) continue;
            if (write.block > from) {
                run(from, static_cast<int>(write.block));
                from = write.block;
            }
            apply(write.reg, write.value);
        }
    }
    if (b.count > from) run(from, b.count);
}

bool is_voice_register(unsigned reg, int v) { return reg / REGISTERS_PER_VOICE == static_cast<unsigned>(v); }

// A voice's share of the mixer: (waveform - waveform zero) x envelope, plus the voice's DC level.
inline int32_t voice_signal(uint32_t wave, uint32_t level, int32_t zero, int32_t dc) {
    return (static_cast<int32_t>(wave) - zero) * static_cast<int32_t>(level) + dc;
}

// One voice's signal over blocks of a batch, into `signal`; `Selected` holds control bits
// 4-7, so each waveform combination gets its own loop. Returns the last waveform output.
template <uint32_t Selected>
uint32_t voice_signal_run(WaveSettings wave_settings, uint32_t held, const uint32_t* __restrict acc,
                          const uint32_t* __restrict source, const uint32_t* __restrict noise,
                          const uint16_t* __restrict level, int count, const uint16_t* pull_down, int32_t zero,
                          int32_t dc, int32_t* __restrict signal) {
    const uint32_t control = (wave_settings.control & 0x0F) | Selected;
    const uint32_t pulse_width = wave_settings.pulse_width;
    uint32_t wave = held;
    for (int k = 0; k < count; ++k) {
        if constexpr (Selected != 0) {
            const uint32_t shift_register = (Selected & SID_CONTROL_NOISE) ? noise[k] : 0;
            wave = waveform_output(control, acc[k], source[k], pulse_width, shift_register, pull_down);
        }
        signal[k] = voice_signal(wave, level[k], zero, dc);
    }
    return wave;
}

using SignalRun = uint32_t (*)(WaveSettings, uint32_t, const uint32_t*, const uint32_t*, const uint32_t*,
                               const uint16_t*, int, const uint16_t*, int32_t, int32_t, int32_t*);

template <std::size_t... Index>
constexpr std::array<SignalRun, sizeof...(Index)> make_signal_runs(std::index_sequence<Index...>) {
    return {voice_signal_run<static_cast<uint32_t>(Index) << 4>...};
}
constexpr std::array<SignalRun, 16> SIGNAL_RUNS = make_signal_runs(std::make_index_sequence<16>());

// How the voices' signals meet in the mixer: masks that pick each voice's share for the
// filter and for the direct path, and the mixer's own offset.
struct MixerRouting {
    int32_t filtered[3];
    int32_t direct[3];
    int32_t dc;
};

// The mixer's two sums over blocks of a batch. Integer mixing: a voice spans about 21 bits,
// three fit easily.
void mix_run(const MixerRouting& routing, const int32_t* __restrict signal0, const int32_t* __restrict signal1,
             const int32_t* __restrict signal2, int count, int32_t* __restrict filtered, int32_t* __restrict direct) {
    const MixerRouting r = routing;
    for (int k = 0; k < count; ++k) {
        const int32_t v0 = signal0[k], v1 = signal1[k], v2 = signal2[k];
        filtered[k] = (v0 & r.filtered[0]) + (v1 & r.filtered[1]) + (v2 & r.filtered[2]);
        direct[k] = r.dc + (v0 & r.direct[0]) + (v1 & r.direct[1]) + (v2 & r.direct[2]);
    }
}

// The analogue side over blocks of a batch: filter, volume and output stage, block by block;
// out[k] is the chip output after block k. `UnitBlocks`: every block is one cycle (the lengths
// are all 1, and the compiler may know it). `FilterOn` and
// `ExternalOn` pick the stages that run.
template <bool UnitBlocks, bool FilterOn, bool ExternalOn>
void analogue_run(Filter& filter, ExternalFilter& external, double volume, const uint8_t* __restrict lengths,
                  const int32_t* __restrict filtered, const int32_t* __restrict direct, int count,
                  double* __restrict out) {
    double s1 = filter.s1, s2 = filter.s2, low = external.low, dc = external.dc;
    const FilterOutput* outputs = filter.output[filter.mode];
    for (int k = 0; k < count; ++k) {
        const unsigned cycles = UnitBlocks ? 1 : lengths[k];
        double mixed = direct[k];
        if (FilterOn) mixed += filter_step(filter.step[cycles], outputs[cycles], filtered[k], s1, s2);
        mixed *= volume;
        out[k] = ExternalOn ? external_filter_step(external, mixed, cycles, low, dc) : mixed;
    }
    filter.s1 = s1;
    filter.s2 = s2;
    external.low = low;
    external.dc = dc;
}

using AnalogueRun = void (*)(Filter&, ExternalFilter&, double, const uint8_t*, const int32_t*, const int32_t*, int,
                             double*);

// Indexed by unit blocks + 2 x filter on + 4 x external stage on.
constexpr AnalogueRun ANALOGUE_RUNS[8] = {
    analogue_run<false, false, false>, analogue_run<true, false, false>, analogue_run<false, true, false>,
    analogue_run<true, true, false>,   analogue_run<false, false, true>, analogue_run<true, false, true>,
    analogue_run<false, true, true>,   analogue_run<true, true, true>,
};

void wave_settings_write(WaveSettings& wave, unsigned field, unsigned value) {
    switch (field) {
        case VOICE_PULSE_WIDTH_LOW: wave.pulse_width = (wave.pulse_width & 0xF00) | value; break;
        case VOICE_PULSE_WIDTH_HIGH: wave.pulse_width = (wave.pulse_width & 0x0FF) | ((value & 0x0F) << 8); break;
        case VOICE_CONTROL: wave.control = value; break;
        default: break;
    }
}

bool is_oscillator_field(unsigned field) {
    return field == VOICE_FREQUENCY_LOW || field == VOICE_FREQUENCY_HIGH || field == VOICE_CONTROL;
}
bool is_envelope_field(unsigned field) {
    return field == VOICE_CONTROL || field == VOICE_ATTACK_DECAY || field == VOICE_SUSTAIN_RELEASE;
}
bool is_wave_field(unsigned field) {
    return field == VOICE_CONTROL || field == VOICE_PULSE_WIDTH_LOW || field == VOICE_PULSE_WIDTH_HIGH;
}

}  // namespace

// The queued blocks in passes: all accumulators, then each voice's envelope and waveform, then
// the mixer and the analogue side. Integer sums and the same floating-point steps in the same
// order as block by block, so the output is the same.
void SID::Impl::run_batch() {
    Batch& b = batch;
    b.out[0] = output;
    // A noise write-back feeds each block's output into the next block's shift register.
    if (b.noise_combined || noise_combined(osc[0].control) || noise_combined(osc[1].control) ||
        noise_combined(osc[2].control)) {
        run_voices_in_turn();
        run_analogue();
    } else {
        run_passes();
    }
    output = b.out[b.count];
    b.count = 0;
    b.cycles = 0;
    b.write_count = 0;
    b.voice_writes[0] = b.voice_writes[1] = b.voice_writes[2] = 0;
    b.written_controls = 0;
    b.noise_combined = false;
}

// The voices' signals block by block, with the writes to the voices' registers between the
// blocks: each block's accumulators, envelopes and waveforms by the chip's one-block steps, the
// noise write-back included. The mixer and the analogue side then take the batch as always.
void SID::Impl::run_voices_in_turn() {
    Batch& b = batch;
    int w = 0;
    for (int k = 0; k < b.count; ++k) {
        for (; w < b.write_count && b.writes[w].block == k; ++w) {
            if (b.writes[w].reg < VOICE_REGISTERS_END) write_voice(b.writes[w].reg, b.writes[w].value);
        }
        const uint32_t cycles = b.lengths[k];
        oscillators_advance(osc, cycles);
        for (int v = 0; v < 3; ++v) {
            envelope_advance(env[v], cycles);
            // Voice v's ring modulation comes from voice v + 2 (mod 3).
            const uint32_t wave = oscillator_output(osc[v], osc[(v + 2) % 3], model);
            b.signal[v][k] = voice_signal(wave, env[v].level, wave_zero, voice_dc);
        }
    }
    for (; w < b.write_count; ++w) {
        if (b.writes[w].reg < VOICE_REGISTERS_END) write_voice(b.writes[w].reg, b.writes[w].value);
    }
}

// The batch through every pass, the queued writes made by the passes they concern.
void SID::Impl::run_passes() {
    // The oscillators' pass makes the writes to the control registers, the waveforms' pass
    // those to the pulse widths; the waveforms follow both from where the run starts.
    const WaveSettings start[3] = {{osc[0].control, osc[0].pulse_width},
                                   {osc[1].control, osc[1].pulse_width},
                                   {osc[2].control, osc[2].pulse_width}};
    run_oscillators();
    for (int v = 0; v < 3; ++v) run_voice(v, start[v]);
    run_analogue();
}

// One voice's envelope levels and signal over the run, with its writes.
inline void SID::Impl::run_voice(int v, const WaveSettings& start) {
    Batch& b = batch;
    const uint32_t* ends = block_ends(b);
    // A batch of single cycles: the envelope's quiet stretches are counted a cycle at a time.
    const uint32_t longest = b.unit_blocks() ? 1 : MAX_BLOCK_CYCLES;
    Envelope& e = env[v];
    const bool voice_written = b.voice_writes[v] > 0;
    run_between_writes(
        b, voice_written,
        [v](unsigned reg) { return is_voice_register(reg, v) && is_envelope_field(voice_field(reg)); },
        [&](int from, int to) {
            envelope_run(e, ends + from, to - from, b.level + from, from > 0 ? ends[from - 1] : 0, longest);
        },
        [&e](unsigned reg, unsigned value) { envelope_write(e, voice_field(reg), value); });
    WaveSettings wave = start;
    const bool heard = (voice_mask >> v) & 1;
    Oscillator& o = osc[v];
    const uint32_t* acc = b.acc[v];
    const uint32_t* source = b.acc[(v + 2) % 3];
    const uint32_t* noise = b.noise[v];
    int32_t* signal = b.signal[v];
    const uint16_t* pull_down = pull_down_table(model);
    run_between_writes(
        b, voice_written, [v](unsigned reg) { return is_voice_register(reg, v) && is_wave_field(voice_field(reg)); },
        [&](int from, int to) {
            const bool selected = wave.control & 0xF0;
            if (heard) {
                o.held_output = SIGNAL_RUNS[selected ? wave.control >> 4 : 0](
                    wave, o.held_output, acc + from, source + from, noise + from, b.level + from, to - from, pull_down,
                    wave_zero, voice_dc, signal + from);
            } else if (selected) {
                // Not heard: only the output shown later while no waveform is selected.
                const int end = to - 1;
                const uint32_t shift_register = (wave.control & SID_CONTROL_NOISE) ? noise[end] : 0;
                o.held_output =
                    waveform_output(wave.control, acc[end], source[end], wave.pulse_width, shift_register, pull_down);
            }
        },
        [&wave](unsigned reg, unsigned value) { wave_settings_write(wave, voice_field(reg), value); });
    o.pulse_width = wave.pulse_width;
    if (!heard) std::fill(signal, signal + b.count, 0);
}

// The accumulators and shift registers over the run, with the oscillators' writes.
void SID::Impl::run_oscillators() {
    Batch& b = batch;
    const uint32_t* ends = block_ends(b);
    const uint32_t controls = osc[0].control | osc[1].control | osc[2].control | b.written_controls;
    if (controls & SID_CONTROL_SYNC) {
        // Hard sync ties the voices together: all three block by block.
        const bool voices_written = b.voice_writes[0] + b.voice_writes[1] + b.voice_writes[2] > 0;
        run_between_writes(
            b, voices_written,
            [](unsigned reg) { return reg < VOICE_REGISTERS_END && is_oscillator_field(voice_field(reg)); },
            [&](int from, int to) {
                oscillators_run_synced(osc, ends + from, to - from, {b.acc[0] + from, b.acc[1] + from, b.acc[2] + from},
                                       {b.noise[0] + from, b.noise[1] + from, b.noise[2] + from},
                                       from > 0 ? ends[from - 1] : 0);
            },
            [this](unsigned reg, unsigned value) {
                oscillator_write(osc[reg / REGISTERS_PER_VOICE], voice_field(reg), value);
            });
        return;
    }
    for (int v = 0; v < 3; ++v) {
        Oscillator& o = osc[v];
        run_between_writes(
            b, b.voice_writes[v] > 0,
            [v](unsigned reg) { return is_voice_register(reg, v) && is_oscillator_field(voice_field(reg)); },
            [&](int from, int to) {
                uint32_t* noise = (o.control & SID_CONTROL_NOISE) ? b.noise[v] + from : nullptr;
                oscillator_run(o, ends + from, to - from, b.acc[v] + from, noise, from > 0 ? ends[from - 1] : 0);
            },
            [&o](unsigned reg, unsigned value) { oscillator_write(o, voice_field(reg), value); });
    }
}

// The mixer and the analogue side over the run, with the writes to the filter, routing and
// volume registers.
void SID::Impl::run_analogue() {
    Batch& b = batch;
    const bool unit_blocks = b.unit_blocks();
    run_between_writes(
        b, b.write_count > b.voice_writes[0] + b.voice_writes[1] + b.voice_writes[2],
        [](unsigned reg) { return reg >= VOICE_REGISTERS_END; },
        [&](int from, int to) {
            const MixerRouting mix = {{filter_mask[0], filter_mask[1], filter_mask[2]},
                                      {direct_mask[0], direct_mask[1], direct_mask[2]},
                                      mixer_dc};
            mix_run(mix, b.signal[0] + from, b.signal[1] + from, b.signal[2] + from, to - from, b.filtered + from,
                    b.direct + from);
            // A filter at rest with no voice routed into it gives exactly zero (or minus zero, which
            // adds nothing either) and stays at rest: it is left out until a voice comes in.
            const bool at_rest =
                !(filter_mask[0] | filter_mask[1] | filter_mask[2]) && filter.s1 == 0.0 && filter.s2 == 0.0;
            const int variant =
                (unit_blocks ? 1 : 0) + (filter_enabled && !at_rest ? 2 : 0) + (external_enabled ? 4 : 0);
            ANALOGUE_RUNS[variant](filter, external, volume_gain, b.lengths + from, b.filtered + from, b.direct + from,
                                   to - from, b.out + from + 1);
        },
        [this](unsigned reg, unsigned value) { write_analogue(reg, value); });
}

// A write made at the current cycle, after the blocks queued so far.
void SID::Impl::queue_write(unsigned reg, unsigned value) {
    if (reg >= SID_WRITABLE_REGISTERS) return;
    queue_pending();
    if (batch.write_count == BATCH_WRITES) flush();
    value &= 0xFF;
    batch.writes[batch.write_count++] = {static_cast<uint16_t>(batch.count), static_cast<uint8_t>(reg),
                                         static_cast<uint8_t>(value)};
    if (reg < VOICE_REGISTERS_END) ++batch.voice_writes[reg / REGISTERS_PER_VOICE];
    if (reg < VOICE_REGISTERS_END && voice_field(reg) == VOICE_CONTROL) {
        batch.written_controls |= value;
        batch.noise_combined |= noise_combined(value);
    }
    hold_bus(value);
}

// Runs the queued blocks and stores the samples waiting for them.
void SID::Impl::flush() {
    run_batch();
    const int stride = batch.interleave;
    for (int i = 0; i < batch.samples; ++i) {
        batch.buf[(batch.stored + i) * stride] = to_sample(batch.out[batch.sample_block[i]] * sample_scale);
    }
    batch.stored += batch.samples;
    batch.samples = 0;
}

// Runs `count` (1..BATCH_BLOCKS) single cycles: their outputs are batch.out[1..count].
int SID::Impl::run_cycles(int count) {
    std::fill(batch.lengths, batch.lengths + count, uint8_t{1});
    batch.count = count;
    batch.cycles = static_cast<uint32_t>(count);
    run_batch();
    fade_bus(static_cast<uint32_t>(count));
    return count;
}
