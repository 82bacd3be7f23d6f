#include "sidsynth/sid.h"

// One SID chip: its registers, the three ways of turning the cycle-rate signal into samples
// (SAMPLE_FAST: the block ends at each sample; SAMPLE_INTERPOLATE and SAMPLE_RESAMPLE: blocks
// of one cycle) and the public calls. Running the blocks is batch.cpp's; the state both share
// is chip.h's.

#include <algorithm>
#include <cmath>
#include <utility>

#include "sidsynth/chip.h"

namespace {

constexpr double DEFAULT_PASS_LIMIT_HZ = 20000.0;
constexpr double PASS_BAND_FRACTION = 0.9;  // of half the sample rate
constexpr int FIXED_BITS = 32;
constexpr int64_t FIXED_ONE = int64_t{1} << FIXED_BITS;
constexpr double MAX_CYCLES_PER_SAMPLE = 1 << 30;

constexpr unsigned CUTOFF_LOW_BITS = 0x007;  // $D415 holds the cutoff's low 3 bits
constexpr unsigned CUTOFF_HIGH_BITS = 0x7F8;
constexpr unsigned REG_FILTER_CUTOFF_LOW = 0x15;
constexpr unsigned REG_FILTER_CUTOFF_HIGH = 0x16;
constexpr unsigned REG_FILTER_ROUTING = 0x17;
constexpr unsigned REG_MODE_VOLUME = 0x18;
constexpr unsigned REG_PADDLE_X = 0x19;
constexpr unsigned REG_PADDLE_Y = 0x1A;
constexpr unsigned REG_OSC3 = 0x1B;
constexpr unsigned REG_ENV3 = 0x1C;
constexpr unsigned VOICE3_OFF = 0x80;

constexpr double VOLUME_STEPS = 15.0;

// Whole cycles until the time `first` + `more` x `step` (32.32 fixed point, first > 0) is
// reached, at most `limit`.
int64_t cycles_until(int64_t first, int64_t step, int64_t more, int64_t limit) {
    const int64_t cap = limit << FIXED_BITS;
    if (first >= cap || (more > 0 && step > (cap - first) / more)) return limit;
    return std::min(limit, (first + more * step + FIXED_ONE - 1) >> FIXED_BITS);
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
        bool cut = v == 2 && (mode_volume & VOICE3_OFF);
        filter_mask[v] = on && filtered ? -1 : 0;
        direct_mask[v] = on && !filtered && !cut ? -1 : 0;
    }
}

void SID::Impl::write_voice(unsigned reg, unsigned value) {
    const unsigned v = reg / REGISTERS_PER_VOICE;
    oscillator_write(osc[v], voice_field(reg), value);
    envelope_write(env[v], voice_field(reg), value);
}

void SID::Impl::write_analogue(unsigned reg, unsigned value) {
    switch (reg) {
        case REG_FILTER_CUTOFF_LOW:
            if ((cutoff & CUTOFF_LOW_BITS) != (value & CUTOFF_LOW_BITS)) {
                cutoff = (cutoff & CUTOFF_HIGH_BITS) | (value & CUTOFF_LOW_BITS);
                update_cutoff();
            }
            break;
        case REG_FILTER_CUTOFF_HIGH:
            if ((cutoff >> 3) != value) {
                cutoff = (value << 3) | (cutoff & CUTOFF_LOW_BITS);
                update_cutoff();
            }
            break;
        case REG_FILTER_ROUTING:
            routing = value & 0x0F;
            update_routing();
            if (resonance != value >> 4) {
                resonance = value >> 4;
                update_cutoff();
            }
            break;
        case REG_MODE_VOLUME:
            mode_volume = value;
            volume_gain = (value & 0x0F) / VOLUME_STEPS;
            filter_set_mode(filter, (value >> 4) & 7);
            update_routing();
            break;
        default: break;
    }
}

// What a write does to the registers, with the blocks before it already run.
void SID::Impl::write_register(unsigned reg, unsigned value) {
    if (reg < VOICE_REGISTERS_END) {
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
        case REG_PADDLE_X:
        case REG_PADDLE_Y: value = 0xFF; break;
        case REG_OSC3: value = oscillator_read(osc[2], osc[1], model); break;
        case REG_ENV3: value = env[2].level; break;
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
        int64_t cycles = (next_sample + FIXED_ONE / 2) >> FIXED_BITS;
        if (cycles > delta_t) {
            advance(delta_t);
            next_sample -= static_cast<int64_t>(delta_t) << FIXED_BITS;
            delta_t = 0;
            break;
        }
        advance(static_cast<uint32_t>(cycles));
        queue_pending();
        delta_t -= static_cast<cycle_count>(cycles);
        next_sample += cycles_per_sample - (cycles << FIXED_BITS);
        if (batch.samples == BATCH_SAMPLES) flush();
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
// MAX_BLOCK_CYCLES - 1 cycles. Stops before a sample that does not fit that case, the batch or
// the cycles left.
int SID::Impl::queue_short_blocks(cycle_count& delta_t, int n, int stored) {
    int count = batch.count;
    const int samples = batch.samples;
    const int limit = std::min({n - stored, BATCH_BLOCKS - count, BATCH_SAMPLES - samples});
    // Cycles counted from the end of the last block queued, `pending` cycles ago; sample
    // times in 32.32 fixed point on the same scale.
    const int64_t waiting = pending;
    const int64_t reach = delta_t + waiting;
    const int64_t step = cycles_per_sample;
    int64_t due = next_sample + (waiting << FIXED_BITS);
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
        const int64_t at = (due + FIXED_ONE / 2) >> FIXED_BITS;
        const int64_t length = at - previous;
        if (at > reach || static_cast<uint64_t>(length - 1) >= MAX_BLOCK_CYCLES - 1) break;
        take(at);
        // With a sample every 1 to MAX_BLOCK_CYCLES - 2 cycles every later block fits: only
        // the samples due within reach need counting.
        if (step >= FIXED_ONE && step <= int64_t{MAX_BLOCK_CYCLES - 2} << FIXED_BITS) {
            constexpr int64_t FAR_ENOUGH = int64_t{1} << 20;  // beyond any batch's samples
            const int64_t bound = ((std::min(reach, FAR_ENOUGH) + 1) << FIXED_BITS) - FIXED_ONE / 2;
            const int64_t fit = due < bound ? (bound - due + step - 1) / step : 0;
            const int last = static_cast<int>(std::min<int64_t>(limit, taken + 1 + fit));
            for (++taken; taken < last; ++taken) take((due + FIXED_ONE / 2) >> FIXED_BITS);
            break;
        }
    }
    if (taken == 0) return stored;
    const int64_t used = previous - waiting;
    fade_bus(static_cast<uint32_t>(used));
    next_sample = due - (previous << FIXED_BITS);
    delta_t -= static_cast<cycle_count>(used);
    pending = 0;
    batch.count = count;
    batch.cycles = base + static_cast<uint32_t>(previous);
    batch.samples = samples + taken;
    return stored + taken;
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
            double weight = static_cast<double>(next_sample + FIXED_ONE) / FIXED_ONE;
            double value = previous_output + (output - previous_output) * weight;
            buf[stored * interleave] = to_sample(value * sample_scale);
            ++stored;
            next_sample += cycles_per_sample;
            continue;
        }
        if (delta_t <= 0) break;
        if (used == ahead) {
            // Up to the cycle on which the last sample asked for falls due.
            int64_t limit = std::min<int64_t>(delta_t, BATCH_BLOCKS);
            ahead = run_cycles(static_cast<int>(cycles_until(next_sample, cycles_per_sample, n - stored - 1, limit)));
            used = 0;
        }
        previous_output = batch.out[used];
        output = batch.out[++used];
        --delta_t;
        next_sample -= FIXED_ONE;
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
                int64_t limit = std::min<int64_t>(delta_t - done, BATCH_BLOCKS);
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
    set_sampling_parameters(PAL_CLOCK_HZ, SAMPLE_FAST, DEFAULT_SAMPLE_RATE);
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
    impl->voice_mask = mask & VOICE_MASK_ALL;
    impl->update_routing();
}

bool SID::set_sampling_parameters(double clock_freq, sampling_method method, double sample_freq, double pass_freq,
                                  double filter_scale) {
    if (!(clock_freq > 0) || !(sample_freq > 0) || !std::isfinite(clock_freq) || !std::isfinite(sample_freq)) {
        return false;
    }
    if (clock_freq / sample_freq >= MAX_CYCLES_PER_SAMPLE) return false;
    if (std::isnan(pass_freq) || !std::isfinite(filter_scale)) return false;
    double pass_limit = PASS_BAND_FRACTION * sample_freq / 2;
    if (pass_freq < 0) {
        pass_freq = std::min(DEFAULT_PASS_LIMIT_HZ, pass_limit);
    } else if (pass_freq > pass_limit) {
        return false;
    }
    Impl& s = *impl;
    if (method == SAMPLE_RESAMPLE) {
        if (RESAMPLER_HISTORY_FACTOR * clock_freq / sample_freq >= RESAMPLER_HISTORY_LIMIT) return false;
        Resampler designed;
        if (!resampler_design(designed, clock_freq, sample_freq, pass_freq, filter_scale)) return false;
        s.resampler = std::move(designed);
    }
    s.settle();
    s.method = method;
    s.clock_freq = clock_freq;
    s.sample_freq = sample_freq;
    s.cycles_per_sample = static_cast<int64_t>(std::llround(clock_freq / sample_freq * FIXED_ONE));
    s.next_sample = s.cycles_per_sample;
    s.previous_output = s.output;
    s.sample_scale = OUTPUT_SCALE;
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
