#include "sidsynth/sid.h"

// One SID chip: registers, three voices, mixer, filter, output stage and the
// three ways of turning the cycle-rate signal into samples.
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
// kMaxBlockCycles. A block ends at the latest after kMaxBlockCycles cycles,
// at each sample taken (SAMPLE_FAST) and before each register access, and
// never because a call to clock() ends, so the output does not depend on how
// the caller splits the cycles. SAMPLE_INTERPOLATE and SAMPLE_RESAMPLE need the
// output of every cycle and run blocks of one cycle.
// Batches: the blocks are queued and run together, up to kBatchBlocks at a time,
// in passes (the accumulators, then each voice's envelope, waveform and mixer
// share, then the analogue side block by block). The integer sums are the same
// and the floating-point steps come in the same order as block by block, so a
// batch gives the same samples. Batches in which noise is combined with another
// waveform (its write-back ties each block to the next) go block by block, each
// block a batch of one: the same passes, so every formula has one place.
// Writes handed over with the cycles before them (an event list) are queued with
// the blocks, each at the block boundary where it falls; every pass makes the
// writes that concern it when it gets there, so the writes need not cut the
// batch. A plain write() runs what is queued first.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "c64/clock.h"
#include "c64/sid_chip.h"
#include "sidsynth/envelope.h"
#include "sidsynth/filter.h"
#include "sidsynth/resampler.h"
#include "sidsynth/voice.h"

static_assert(kMaxBlockCycles <= kFilterMaxBlock, "filter coefficients for every block length");
static_assert(kMaxBlockCycles <= kEnvelopeLongestBlock, "envelope runs over blocks of every length");

namespace {

constexpr double kDefaultSampleRate = 44100.0;
constexpr double kDefaultPassLimitHz = 20000.0;
constexpr double kPassBandFraction = 0.9;  // of half the sample rate
constexpr int kFixedBits = 32;
constexpr int64_t kFixedOne = int64_t{1} << kFixedBits;
constexpr double kMaxCyclesPerSample = 1 << 30;

constexpr unsigned kCutoffLowBits = 0x007;  // $D415 holds the cutoff's low 3 bits
constexpr unsigned kCutoffHighBits = 0x7F8;
constexpr unsigned kRegFilterCutoffLow = 0x15;
constexpr unsigned kRegFilterCutoffHigh = 0x16;
constexpr unsigned kRegFilterRouting = 0x17;
constexpr unsigned kRegModeVolume = 0x18;
constexpr unsigned kRegPaddleX = 0x19;
constexpr unsigned kRegPaddleY = 0x1A;
constexpr unsigned kRegOsc3 = 0x1B;
constexpr unsigned kRegEnv3 = 0x1C;
constexpr unsigned kVoice3Off = 0x80;
constexpr unsigned kVoiceMaskAll = 0x0F;

constexpr double kVolumeSteps = 15.0;
constexpr double kOutputScale = 1.0 / 128.0;
constexpr int32_t kEnvelopeScale = 255;
constexpr int32_t k6581WaveZero = 0x380;
constexpr int32_t k8580WaveZero = 0x800;
constexpr int32_t k6581VoiceDc = 0x800 * kEnvelopeScale;
constexpr int32_t k8580MixerDc = 3 * k6581VoiceDc / 40;

// Blocks run together in one batch, and SAMPLE_FAST samples waiting for them.
constexpr int kBatchBlocks = 256;
// Block ends of a batch of single cycles.
constexpr std::array<uint32_t, kBatchBlocks> kSingleCycleEnds = [] {
    std::array<uint32_t, kBatchBlocks> ends{};
    for (int k = 0; k < kBatchBlocks; ++k) ends[k] = static_cast<uint32_t>(k + 1);
    return ends;
}();
constexpr int kBatchSamples = 256;
constexpr int kBatchWrites = 256;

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
    uint8_t lengths[kBatchBlocks];
    int count = 0;
    uint32_t cycles = 0;  // in the blocks queued; as many as blocks when each is one cycle
    QueuedWrite writes[kBatchWrites];
    int write_count = 0;
    int voice_writes[3] = {0, 0, 0};  // writes to each voice's registers among them
    uint32_t written_controls = 0;  // the control values among the writes, ORed
    bool noise_combined = false;    // one of them combines noise with another waveform
    uint32_t ends[kBatchBlocks];  // cycles from the batch's start to the end of each block
    uint32_t acc[3][kBatchBlocks];
    uint32_t noise[3][kBatchBlocks];
    uint16_t level[kBatchBlocks];
    int32_t signal[3][kBatchBlocks];
    int32_t filtered[kBatchBlocks];
    int32_t direct[kBatchBlocks];
    double out[kBatchBlocks + 1];  // out[0]: output before the batch; out[k]: after k blocks
    // SAMPLE_FAST: samples taken after sample_block[i] of the queued blocks; they go to the
    // caller's buffer `buf` after the `stored` ones already there, every `interleave`-th slot.
    int sample_block[kBatchSamples];
    int samples = 0;
    short* buf = nullptr;
    int stored = 0;
    int interleave = 1;
};

}  // namespace

struct SID::Impl {
    chip_model model = MOS6581;
    Oscillator osc[3]{};
    Envelope env[3]{};
    Filter filter{};
    ExternalFilter external{};
    bool filter_enabled = true;
    bool external_enabled = true;
    unsigned voice_mask = kVoiceMaskAll;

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
    double sample_freq = kDefaultSampleRate;
    sampling_method method = SAMPLE_FAST;
    int64_t cycles_per_sample = 0;  // 32.32 fixed point
    int64_t next_sample = 0;        // cycles to the next sample time, 32.32 fixed point
    double previous_output = 0;     // SAMPLE_INTERPOLATE: output one cycle earlier
    double sample_scale = kOutputScale;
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
    void run_blocks_in_turn();
    void run_passes(int first, int last, bool writes);
    void run_oscillators(int first, int last, bool writes);
    void run_voice(int v, const WaveSettings& start, int first, int last, bool writes);
    void run_analogue(int first, int last, bool writes);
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

namespace {

// Nearest, ties to even, as lrint rounds by default: adding and taking away 2^52 + 2^51
// leaves the value rounded to an integer (exact for |value| < 2^51).
short to_sample(double value) {
    constexpr double kRoundingShift = 6755399441055744.0;
    double clamped = std::clamp(value, -32768.0, 32767.0);
    return static_cast<short>((clamped + kRoundingShift) - kRoundingShift);
}

// Blocks [first, last) of a batch run by `run(from, to)`, with the writes that `concerns` picks
// each made by `apply` once the blocks before it are run; `any` tells whether there can be one
// (writes are only looked at over a whole batch, first 0 and last its count).
template <class Concerns, class Run, class Apply>
void run_between_writes(const Batch& b, int first, int last, bool any, Concerns concerns, Run run, Apply apply) {
    if (!any) {
        if (last > first) run(first, last);
        return;
    }
    const int count = last;
    int from = first;
    for (int w = 0; w < b.write_count; ++w) {
        const QueuedWrite& write = b.writes[w];
        if (!concerns(write.reg)) continue;
        if (write.block > from) {
            run(from, static_cast<int>(write.block));
            from = write.block;
        }
        apply(write.reg, write.value);
    }
    if (count > from) run(from, count);
}

bool is_voice_register(unsigned reg, int v) { return reg / kRegistersPerVoice == static_cast<unsigned>(v); }
unsigned voice_field(unsigned reg) { return reg % kRegistersPerVoice; }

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
            const uint32_t shift_register = (Selected & kControlNoise) ? noise[k] : 0;
            wave = waveform_output(control, acc[k], source[k], pulse_width, shift_register, pull_down);
        }
        signal[k] = (static_cast<int32_t>(wave) - zero) * static_cast<int32_t>(level[k]) + dc;
    }
    return wave;
}

using SignalRun = uint32_t (*)(WaveSettings, uint32_t, const uint32_t*, const uint32_t*, const uint32_t*,
                               const uint16_t*, int, const uint16_t*, int32_t, int32_t, int32_t*);

template <std::size_t... Index>
constexpr std::array<SignalRun, sizeof...(Index)> make_signal_runs(std::index_sequence<Index...>) {
    return {voice_signal_run<static_cast<uint32_t>(Index) << 4>...};
}
constexpr std::array<SignalRun, 16> kSignalRuns = make_signal_runs(std::make_index_sequence<16>());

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
constexpr AnalogueRun kAnalogueRuns[8] = {
    analogue_run<false, false, false>, analogue_run<true, false, false>, analogue_run<false, true, false>,
    analogue_run<true, true, false>,   analogue_run<false, false, true>, analogue_run<true, false, true>,
    analogue_run<false, true, true>,   analogue_run<true, true, true>,
};

// Whole cycles until the time `first` + `more` x `step` (32.32 fixed point, first > 0) is
// reached, at most `limit`.
int64_t cycles_until(int64_t first, int64_t step, int64_t more, int64_t limit) {
    const int64_t cap = limit << kFixedBits;
    if (first >= cap || (more > 0 && step > (cap - first) / more)) return limit;
    return std::min(limit, (first + more * step + kFixedOne - 1) >> kFixedBits);
}

void envelope_write(Envelope& env, unsigned field, unsigned value) {
    switch (field) {
    case VOICE_CONTROL: envelope_write_control(env, value); break;
    case VOICE_ATTACK_DECAY: envelope_write_attack_decay(env, value); break;
    case VOICE_SUSTAIN_RELEASE: envelope_write_sustain_release(env, value); break;
    default: break;
    }
}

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

void SID::Impl::reset() {
    for (int v = 0; v < 3; ++v) {
        oscillator_reset(osc[v]);
        envelope_reset(env[v]);
    }
    cutoff = 0;
    resonance = 0;
    routing = 0;
    mode_volume = 0;
    volume_gain = 0;
    update_routing();
    filter_reset(filter);
    filter_set_mode(filter, 0);
    update_cutoff();
    external_filter_reset(external);
    bus_value = 0;
    bus_value_cycles = 0;
    pending = 0;
    output = 0;
    previous_output = 0;
}

void SID::Impl::update_model() {
    wave_zero = model == MOS6581 ? k6581WaveZero : k8580WaveZero;
    voice_dc = model == MOS6581 ? k6581VoiceDc : 0;
    mixer_dc = model == MOS6581 ? 0 : k8580MixerDc;
    update_cutoff();
}

void SID::Impl::update_routing() {
    for (int v = 0; v < 3; ++v) {
        bool on = (voice_mask >> v) & 1;
        bool filtered = filter_enabled && ((routing >> v) & 1);
        bool cut = v == 2 && (mode_volume & kVoice3Off);
        filter_mask[v] = on && filtered ? -1 : 0;
        direct_mask[v] = on && !filtered && !cut ? -1 : 0;
    }
}

// The queued blocks in passes: all accumulators, then each voice's envelope and waveform, then
// the mixer and the analogue side. Integer sums and the same floating-point steps in the same
// order as block by block, so the output is the same.
void SID::Impl::run_batch() {
    Batch& b = batch;
    b.out[0] = output;
    // A noise write-back feeds each block's output into the next block's shift register.
    if (b.noise_combined || noise_combined(osc[0].control) || noise_combined(osc[1].control) ||
        noise_combined(osc[2].control)) {
        run_blocks_in_turn();
    } else {
        run_passes(0, b.count, true);
    }
    output = b.out[b.count];
    b.count = 0;
    b.cycles = 0;
    b.write_count = 0;
    b.voice_writes[0] = b.voice_writes[1] = b.voice_writes[2] = 0;
    b.written_controls = 0;
    b.noise_combined = false;
}

// Blocks one at a time, each a batch of one, with the writes between them made first and the
// noise write-back after each.
void SID::Impl::run_blocks_in_turn() {
    Batch& b = batch;
    int w = 0;
    for (int k = 0; k < b.count; ++k) {
        for (; w < b.write_count && b.writes[w].block == k; ++w) write_register(b.writes[w].reg, b.writes[w].value);
        run_passes(k, k + 1, false);
        for (Oscillator& o : osc) {
            if (noise_combined(o.control)) o.noise = noise_write_back(o.noise, o.held_output);
        }
    }
    for (; w < b.write_count; ++w) write_register(b.writes[w].reg, b.writes[w].value);
}

// Blocks [first, last) of the batch through every pass; with `writes`, the queued writes are
// made by the passes they concern.
void SID::Impl::run_passes(int first, int last, bool writes) {
    // The oscillators' pass makes the writes to the control registers, the waveforms' pass
    // those to the pulse widths; the waveforms follow both from where the run starts.
    const WaveSettings start[3] = {{osc[0].control, osc[0].pulse_width},
                                   {osc[1].control, osc[1].pulse_width},
                                   {osc[2].control, osc[2].pulse_width}};
    run_oscillators(first, last, writes);
    for (int v = 0; v < 3; ++v) run_voice(v, start[v], first, last, writes);
    run_analogue(first, last, writes);
}

// One voice's envelope levels and signal over the run, with its writes.
void SID::Impl::run_voice(int v, const WaveSettings& start, int first, int last, bool writes) {
    Batch& b = batch;
    const uint32_t* ends = b.ends;
    // A batch of single cycles: the envelope's quiet stretches are counted a cycle at a time.
    const uint32_t longest = b.cycles == static_cast<uint32_t>(b.count) ? 1 : kMaxBlockCycles;
    Envelope& e = env[v];
    const bool voice_written = writes && b.voice_writes[v] > 0;
    run_between_writes(
        b, first, last, voice_written,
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
        b, first, last, voice_written,
        [v](unsigned reg) { return is_voice_register(reg, v) && is_wave_field(voice_field(reg)); },
        [&](int from, int to) {
            const bool selected = wave.control & 0xF0;
            if (heard) {
                o.held_output = kSignalRuns[selected ? wave.control >> 4 : 0](
                    wave, o.held_output, acc + from, source + from, noise + from, b.level + from, to - from,
                    pull_down, wave_zero, voice_dc, signal + from);
            } else if (selected) {
                // Not heard: only the output shown later while no waveform is selected.
                const int end = to - 1;
                const uint32_t shift_register = (wave.control & kControlNoise) ? noise[end] : 0;
                o.held_output = waveform_output(wave.control, acc[end], source[end], wave.pulse_width,
                                                shift_register, pull_down);
            }
        },
        [&wave](unsigned reg, unsigned value) { wave_settings_write(wave, voice_field(reg), value); });
    o.pulse_width = wave.pulse_width;
    if (!heard) std::fill(signal + first, signal + last, 0);
}

// The accumulators and shift registers over the run, with the oscillators' writes.
void SID::Impl::run_oscillators(int first, int last, bool writes) {
    Batch& b = batch;
    const uint32_t* ends = b.ends;
    const uint32_t controls = osc[0].control | osc[1].control | osc[2].control | b.written_controls;
    if (controls & kControlSync) {
        // Hard sync ties the voices together: all three block by block.
        const bool voices_written = writes && b.voice_writes[0] + b.voice_writes[1] + b.voice_writes[2] > 0;
        run_between_writes(
            b, first, last, voices_written,
            [](unsigned reg) { return reg < kVoiceRegistersEnd && is_oscillator_field(voice_field(reg)); },
            [&](int from, int to) {
                oscillators_run_synced(osc, ends + from, to - from,
                                       {b.acc[0] + from, b.acc[1] + from, b.acc[2] + from},
                                       {b.noise[0] + from, b.noise[1] + from, b.noise[2] + from},
                                       from > 0 ? ends[from - 1] : 0);
            },
            [this](unsigned reg, unsigned value) {
                oscillator_write(osc[reg / kRegistersPerVoice], voice_field(reg), value);
            });
        return;
    }
    for (int v = 0; v < 3; ++v) {
        Oscillator& o = osc[v];
        run_between_writes(
            b, first, last, writes && b.voice_writes[v] > 0,
            [v](unsigned reg) { return is_voice_register(reg, v) && is_oscillator_field(voice_field(reg)); },
            [&](int from, int to) {
                uint32_t* noise = (o.control & kControlNoise) ? b.noise[v] + from : nullptr;
                oscillator_run(o, ends + from, to - from, b.acc[v] + from, noise, from > 0 ? ends[from - 1] : 0);
            },
            [&o](unsigned reg, unsigned value) { oscillator_write(o, voice_field(reg), value); });
    }
}

// The mixer and the analogue side over the run, with the writes to the filter, routing and
// volume registers.
void SID::Impl::run_analogue(int first, int last, bool writes) {
    Batch& b = batch;
    const bool unit_blocks = b.cycles == static_cast<uint32_t>(b.count);
    run_between_writes(
        b, first, last, writes && b.write_count > b.voice_writes[0] + b.voice_writes[1] + b.voice_writes[2],
        [](unsigned reg) { return reg >= kVoiceRegistersEnd; },
        [&](int from, int to) {
            const MixerRouting mix = {{filter_mask[0], filter_mask[1], filter_mask[2]},
                                      {direct_mask[0], direct_mask[1], direct_mask[2]},
                                      mixer_dc};
            mix_run(mix, b.signal[0] + from, b.signal[1] + from, b.signal[2] + from, to - from, b.filtered + from,
                    b.direct + from);
            // A filter at rest with no voice routed into it gives exactly zero (or minus zero, which
            // adds nothing either) and stays at rest: it is left out until a voice comes in.
            const bool at_rest = !(filter_mask[0] | filter_mask[1] | filter_mask[2]) && filter.s1 == 0.0 &&
                                 filter.s2 == 0.0;
            const int variant =
                (unit_blocks ? 1 : 0) + (filter_enabled && !at_rest ? 2 : 0) + (external_enabled ? 4 : 0);
            kAnalogueRuns[variant](filter, external, volume_gain, b.lengths + from, b.filtered + from,
                                   b.direct + from, to - from, b.out + from + 1);
        },
        [this](unsigned reg, unsigned value) { write_analogue(reg, value); });
}

inline void SID::Impl::queue_block(uint32_t cycles) {
    if (batch.count == kBatchBlocks) flush();
    batch.lengths[batch.count] = static_cast<uint8_t>(cycles);
    batch.ends[batch.count++] = batch.cycles += cycles;
}

// A write made at the current cycle, after the blocks queued so far.
void SID::Impl::queue_write(unsigned reg, unsigned value) {
    if (reg >= SID_WRITABLE_REGISTERS) return;
    queue_pending();
    if (batch.write_count == kBatchWrites) flush();
    value &= 0xFF;
    batch.writes[batch.write_count++] = {static_cast<uint16_t>(batch.count), static_cast<uint8_t>(reg),
                                         static_cast<uint8_t>(value)};
    if (reg < kVoiceRegistersEnd) ++batch.voice_writes[reg / kRegistersPerVoice];
    if (reg < kVoiceRegistersEnd && voice_field(reg) == VOICE_CONTROL) {
        batch.written_controls |= value;
        batch.noise_combined |= noise_combined(value);
    }
    hold_bus(value);
}

// The chip's data bus shows `value` (written or read) until it fades.
inline void SID::Impl::hold_bus(unsigned value) {
    bus_value = value;
    bus_value_cycles = model == MOS6581 ? SID_BUS_VALUE_CYCLES_6581 : SID_BUS_VALUE_CYCLES_8580;
}

inline void SID::Impl::fade_bus(uint32_t cycles) {
    bus_value_cycles = bus_value_cycles > cycles ? bus_value_cycles - cycles : 0;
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

inline void SID::Impl::advance(uint32_t cycles) {
    fade_bus(cycles);
    pending += cycles;
    while (pending >= kMaxBlockCycles) {
        queue_block(kMaxBlockCycles);
        pending -= kMaxBlockCycles;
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

void SID::Impl::write_voice(unsigned reg, unsigned value) {
    const unsigned v = reg / kRegistersPerVoice;
    oscillator_write(osc[v], voice_field(reg), value);
    envelope_write(env[v], voice_field(reg), value);
}

void SID::Impl::write_analogue(unsigned reg, unsigned value) {
    switch (reg) {
    case kRegFilterCutoffLow:
        if ((cutoff & kCutoffLowBits) != (value & kCutoffLowBits)) {
            cutoff = (cutoff & kCutoffHighBits) | (value & kCutoffLowBits);
            update_cutoff();
        }
        break;
    case kRegFilterCutoffHigh:
        if ((cutoff >> 3) != value) {
            cutoff = (value << 3) | (cutoff & kCutoffLowBits);
            update_cutoff();
        }
        break;
    case kRegFilterRouting:
        routing = value & 0x0F;
        update_routing();
        if (resonance != value >> 4) {
            resonance = value >> 4;
            update_cutoff();
        }
        break;
    case kRegModeVolume:
        mode_volume = value;
        volume_gain = (value & 0x0F) / kVolumeSteps;
        filter_set_mode(filter, (value >> 4) & 7);
        update_routing();
        break;
    default: break;
    }
}

// What a write does to the registers, with the blocks before it already run.
void SID::Impl::write_register(unsigned reg, unsigned value) {
    if (reg < kVoiceRegistersEnd) {
        write_voice(reg, value);
    } else {
        write_analogue(reg, value);
    }
}

void SID::Impl::write(unsigned reg, unsigned value) {
    settle();
    value &= 0xFF;
    hold_bus(value);
    write_register(reg, value);
}

unsigned SID::Impl::read(unsigned reg) {
    settle();
    unsigned value;
    switch (reg) {
    case kRegPaddleX:
    case kRegPaddleY: value = 0xFF; break;
    case kRegOsc3: value = oscillator_read(osc[2], osc[1], model); break;
    case kRegEnv3: value = env[2].level; break;
    default: return bus_value_cycles > 0 ? bus_value : 0;
    }
    hold_bus(value);
    return value;
}

void SID::Impl::start_samples(short* buf, int interleave) {
    batch.buf = buf;
    batch.stored = 0;
    batch.interleave = interleave;
}

// SAMPLE_FAST: queues the blocks of up to delta_t cycles and the samples among them, until n
// samples are stored or waiting (`stored` of them already); returns that count.
int SID::Impl::queue_cycles(cycle_count& delta_t, int n, int stored) {
    while (stored < n) {
        stored = queue_short_blocks(delta_t, n, stored);
        if (stored == n) break;
        // The sample is taken at the cycle nearest to the sample time.
        int64_t cycles = (next_sample + kFixedOne / 2) >> kFixedBits;
        if (cycles > delta_t) {
            advance(delta_t);
            next_sample -= static_cast<int64_t>(delta_t) << kFixedBits;
            delta_t = 0;
            break;
        }
        advance(static_cast<uint32_t>(cycles));
        queue_pending();
        delta_t -= static_cast<cycle_count>(cycles);
        next_sample += cycles_per_sample - (cycles << kFixedBits);
        if (batch.samples == kBatchSamples) flush();
        batch.sample_block[batch.samples] = batch.count;
        ++batch.samples;
        ++stored;
    }
    return stored;
}

int SID::Impl::clock_fast(cycle_count& delta_t, short* buf, int n, int interleave) {
    // The blocks are queued and run in batches; each sample waits for the block it follows.
    start_samples(buf, interleave);
    const int stored = queue_cycles(delta_t, n, 0);
    flush();
    return stored;
}

int SID::Impl::clock_fast_events(SidEvent* events, int count, int& done, short* buf, int n, int interleave) {
    start_samples(buf, interleave);
    int stored = 0;
    done = 0;
    while (done < count) {
        SidEvent& event = events[done];
        if (event.delta < 0) event.delta = 0;
        stored = queue_cycles(event.delta, n, stored);
        if (event.delta > 0 || stored == n) break;
        queue_write(event.reg, event.value);
        ++done;
    }
    flush();
    return stored;
}
// The usual case of clock_fast, kept in locals: each sample ends a block of 1 to
// kMaxBlockCycles - 1 cycles. Stops before a sample that does not fit that case, the batch or
// the cycles left.
int SID::Impl::queue_short_blocks(cycle_count& delta_t, int n, int stored) {
    int count = batch.count;
    const int samples = batch.samples;
    const int limit = std::min({n - stored, kBatchBlocks - count, kBatchSamples - samples});
    // Cycles counted from the end of the last block queued, `pending` cycles ago; sample
    // times in 32.32 fixed point on the same scale.
    const int64_t waiting = pending;
    const int64_t reach = delta_t + waiting;
    const int64_t step = cycles_per_sample;
    int64_t due = next_sample + (waiting << kFixedBits);
    int64_t previous = 0;  // cycle of the last sample taken
    const uint32_t base = batch.cycles;
    uint8_t* lengths = batch.lengths;
    uint32_t* ends = batch.ends;
    int* sample_block = batch.sample_block + samples;
    int taken = 0;
    const auto take = [&](int64_t at) {
        lengths[count] = static_cast<uint8_t>(at - previous);
        ends[count] = base + static_cast<uint32_t>(at);
        ++count;
        sample_block[taken] = count;
        previous = at;
        due += step;
    };
    for (; taken < limit; ++taken) {
        const int64_t at = (due + kFixedOne / 2) >> kFixedBits;
        const int64_t length = at - previous;
        if (at > reach || static_cast<uint64_t>(length - 1) >= kMaxBlockCycles - 1) break;
        take(at);
        // With a sample every 1 to kMaxBlockCycles - 2 cycles every later block fits: only
        // the samples due within reach need counting.
        if (step >= kFixedOne && step <= int64_t{kMaxBlockCycles - 2} << kFixedBits) {
            constexpr int64_t kFarEnough = int64_t{1} << 20;  // beyond any batch's samples
            const int64_t bound = ((std::min(reach, kFarEnough) + 1) << kFixedBits) - kFixedOne / 2;
            const int64_t fit = due < bound ? (bound - due + step - 1) / step : 0;
            const int last = static_cast<int>(std::min<int64_t>(limit, taken + 1 + fit));
            for (++taken; taken < last; ++taken) take((due + kFixedOne / 2) >> kFixedBits);
            break;
        }
    }
    if (taken == 0) return stored;
    const int64_t used = previous - waiting;
    fade_bus(static_cast<uint32_t>(used));
    next_sample = due - (previous << kFixedBits);
    delta_t -= static_cast<cycle_count>(used);
    pending = 0;
    batch.count = count;
    batch.cycles = base + static_cast<uint32_t>(previous);
    batch.samples = samples + taken;
    return stored + taken;
}

// Runs `count` (1..kBatchBlocks) single cycles: their outputs are batch.out[1..count].
int SID::Impl::run_cycles(int count) {
    std::fill(batch.lengths, batch.lengths + count, uint8_t{1});
    std::copy(kSingleCycleEnds.begin(), kSingleCycleEnds.begin() + count, batch.ends);
    batch.count = count;
    batch.cycles = static_cast<uint32_t>(count);
    run_batch();
    fade_bus(static_cast<uint32_t>(count));
    return count;
}

// SAMPLE_INTERPOLATE and SAMPLE_RESAMPLE take the output of every cycle. The cycles are run
// ahead in batches, never more than the loop goes on to use before it returns, so the chip
// ends where it would end cycle by cycle.

int SID::Impl::clock_interpolate(cycle_count& delta_t, short* buf, int n, int interleave) {
    // next_sample counts from the newest cycle output; the one before it is previous_output.
    int stored = 0;
    int used = 0, ahead = 0;  // batch.out[used + 1 .. ahead]: outputs run ahead, not yet used
    while (stored < n) {
        if (next_sample <= 0) {
            double weight = static_cast<double>(next_sample + kFixedOne) / kFixedOne;
            double value = previous_output + (output - previous_output) * weight;
            buf[stored * interleave] = to_sample(value * sample_scale);
            ++stored;
            next_sample += cycles_per_sample;
            continue;
        }
        if (delta_t <= 0) break;
        if (used == ahead) {
            // Up to the cycle on which the last sample asked for falls due.
            int64_t limit = std::min<int64_t>(delta_t, kBatchBlocks);
            ahead = run_cycles(static_cast<int>(cycles_until(next_sample, cycles_per_sample, n - stored - 1, limit)));
            used = 0;
        }
        previous_output = batch.out[used];
        output = batch.out[++used];
        --delta_t;
        next_sample -= kFixedOne;
    }
    return stored;
}

int SID::Impl::clock_resample(cycle_count& delta_t, short* buf, int n, int interleave) {
    Resampler& r = resampler;
    int stored = 0;
    int used = 0, ahead = 0;  // batch.out[used + 1 .. ahead]: outputs run ahead, not yet used
    while (stored < n) {
        if (resampler_ready(r)) {
            buf[stored * interleave] = to_sample(resampler_output(r) * sample_scale);
            ++stored;
            continue;
        }
        if (delta_t <= 0) break;
        const int cycles = std::min<int>(delta_t, r.decimation - r.phase1);
        for (int done = 0; done < cycles;) {
            if (used == ahead) {
                // Up to the decimated value that makes the last sample asked for due.
                int64_t limit = std::min<int64_t>(delta_t - done, kBatchBlocks);
                int64_t values = cycles_until(r.out_pos, r.out_step, n - stored - 1, limit / r.decimation + 2);
                int64_t to_value = r.decimation - r.phase1 + (values - 1) * r.decimation;
                ahead = run_cycles(static_cast<int>(std::min(limit, to_value)));
                used = 0;
            }
            const int take = std::min(cycles - done, ahead - used);
            resampler_push_run(r, batch.out + used + 1, take);
            used += take;
            done += take;
        }
        output = batch.out[used];
        delta_t -= cycles;
    }
    return stored;
}

SID::SID() : impl(new Impl) {
    impl->update_model();
    external_filter_set_clock(impl->external, impl->clock_freq);
    impl->reset();
    set_sampling_parameters(PAL_CLOCK_HZ, SAMPLE_FAST, kDefaultSampleRate);
}

SID::~SID() { delete impl; }

void SID::set_chip_model(chip_model model) {
    impl->settle();
    impl->model = model;
    impl->update_model();
}

void SID::enable_filter(bool enable) {
    impl->settle();
    impl->filter_enabled = enable;
    impl->update_routing();
}

void SID::enable_external_filter(bool enable) {
    impl->settle();
    impl->external_enabled = enable;
}

void SID::set_voice_mask(unsigned mask) {
    impl->settle();
    impl->voice_mask = mask & kVoiceMaskAll;
    impl->update_routing();
}

bool SID::set_sampling_parameters(double clock_freq, sampling_method method, double sample_freq,
                                  double pass_freq, double filter_scale) {
    if (!(clock_freq > 0) || !(sample_freq > 0) || !std::isfinite(clock_freq) || !std::isfinite(sample_freq)) {
        return false;
    }
    if (clock_freq / sample_freq >= kMaxCyclesPerSample) return false;
    if (std::isnan(pass_freq) || !std::isfinite(filter_scale)) return false;
    double pass_limit = kPassBandFraction * sample_freq / 2;
    if (pass_freq < 0) {
        pass_freq = std::min(kDefaultPassLimitHz, pass_limit);
    } else if (pass_freq > pass_limit) {
        return false;
    }
    Impl& s = *impl;
    if (method == SAMPLE_RESAMPLE) {
        if (kResamplerHistoryFactor * clock_freq / sample_freq >= kResamplerHistoryLimit) return false;
        Resampler designed;
        if (!resampler_design(designed, clock_freq, sample_freq, pass_freq, filter_scale)) return false;
        s.resampler = std::move(designed);
    }
    s.settle();
    s.method = method;
    s.clock_freq = clock_freq;
    s.sample_freq = sample_freq;
    s.cycles_per_sample = static_cast<int64_t>(std::llround(clock_freq / sample_freq * kFixedOne));
    s.next_sample = s.cycles_per_sample;
    s.previous_output = s.output;
    s.sample_scale = kOutputScale;
    s.update_cutoff();
    external_filter_set_clock(s.external, clock_freq);
    return true;
}

void SID::write(unsigned reg, unsigned value) {
    if (reg >= SID_WRITABLE_REGISTERS) return;
    impl->write(reg, value);
}

unsigned SID::read(unsigned reg) { return impl->read(reg & 0x1F); }

void SID::reset() { impl->reset(); }

int SID::clock(cycle_count& delta_t, short* buf, int n, int interleave) {
    if (n <= 0 || delta_t < 0) return 0;
    if (interleave < 1) interleave = 1;
    switch (impl->method) {
    case SAMPLE_INTERPOLATE: return impl->clock_interpolate(delta_t, buf, n, interleave);
    case SAMPLE_RESAMPLE: return impl->clock_resample(delta_t, buf, n, interleave);
    case SAMPLE_FAST: break;
    }
    return impl->clock_fast(delta_t, buf, n, interleave);
}

int SID::clock(SidEvent* events, int count, int& done, short* buf, int n, int interleave) {
    done = 0;
    if (n <= 0 || count <= 0) return 0;
    if (interleave < 1) interleave = 1;
    if (impl->method != SAMPLE_FAST) return clock_events_in_turn(*this, events, count, done, buf, n, interleave);
    return impl->clock_fast_events(events, count, done, buf, n, interleave);
}
