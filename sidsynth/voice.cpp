#include "sidsynth/voice.h"

// The oscillators of the three voices over runs of blocks: accumulators, noise clocks and hard
// sync, plus the combined-waveform tables. The model is described in voice.h; the envelopes,
// the mixer and the scheduling of the blocks are other units'.

#include <algorithm>
#include <array>

namespace {

// Pull-down of set bits by low neighbours in a combined waveform (see voice.h).
// `both_needed`: the 6581 keeps a bit only when both neighbours are high.
constexpr std::array<uint16_t, WAVE_COUNT> make_pull_down(bool both_needed) {
    std::array<uint16_t, WAVE_COUNT> table{};
    for (uint32_t value = 0; value < WAVE_COUNT; ++value) {
        uint32_t result = 0;
        for (int bit = 0; bit < WAVE_BITS; ++bit) {
            if (!((value >> bit) & 1)) continue;
            // Beyond the DAC's ends there is no transistor to pull against.
            bool low_high = bit == 0 || ((value >> (bit - 1)) & 1);
            bool high_high = bit == WAVE_BITS - 1 || ((value >> (bit + 1)) & 1);
            bool keep = both_needed ? (low_high && high_high) : (low_high || high_high);
            if (keep) result |= 1u << bit;
        }
        table[value] = static_cast<uint16_t>(result);
    }
    return table;
}

}  // namespace

constinit const std::array<uint16_t, WAVE_COUNT> PULL_DOWN_6581 = make_pull_down(true);
constinit const std::array<uint16_t, WAVE_COUNT> PULL_DOWN_8580 = make_pull_down(false);

namespace {

// Noise register bits that drive waveform output bits 11..4.
constexpr int NOISE_TAPS[8] = {22, 20, 16, 13, 11, 7, 4, 2};

}  // namespace

// A combined waveform with noise drives the register's output bits low too.
uint32_t noise_write_back(uint32_t noise, uint32_t output) {
    for (int i = 0; i < 8; ++i) {
        if (!((output >> (11 - i)) & 1)) noise &= ~(1u << NOISE_TAPS[i]);
    }
    return noise;
}

void oscillator_reset(Oscillator& osc) {
    osc = Oscillator{};
    osc.noise = SID_NOISE_POWER_ON;
}

void oscillator_write_control(Oscillator& osc, unsigned value) {
    osc.control = value & 0xFF;
    if (osc.control & SID_CONTROL_TEST) {
        osc.accumulator = 0;
        osc.noise = SID_NOISE_AFTER_TEST;
    }
}

void oscillator_write(Oscillator& osc, unsigned field, unsigned value) {
    switch (field) {
        case VOICE_FREQUENCY_LOW: osc.frequency = (osc.frequency & 0xFF00) | value; break;
        case VOICE_FREQUENCY_HIGH: osc.frequency = (osc.frequency & 0x00FF) | (value << 8); break;
        case VOICE_PULSE_WIDTH_LOW: osc.pulse_width = (osc.pulse_width & 0xF00) | value; break;
        case VOICE_PULSE_WIDTH_HIGH: osc.pulse_width = (osc.pulse_width & 0x0FF) | ((value & 0x0F) << 8); break;
        case VOICE_CONTROL: oscillator_write_control(osc, value); break;
        default: break;
    }
}

void oscillator_run(Oscillator& osc, const uint32_t* ends, int count, uint32_t* acc, uint32_t* noise,
                    uint32_t start_cycle) {
    const uint32_t start = osc.accumulator;
    uint32_t n = osc.noise;
    if (osc.control & SID_CONTROL_TEST) {
        std::fill(acc, acc + count, start);
        if (noise) std::fill(noise, noise + count, n);
        return;
    }
    const uint32_t f = osc.frequency;
    if (noise) {
        // As in oscillators_advance: one noise clock per half-period crossing of bit 19,
        // counted on the accumulator before the 24-bit wrap, modulo 2^32 (the wraps are
        // multiples of 2^20, so the half periods are the same).
        uint32_t half_periods = (start + NOISE_CLOCK_MASK) >> 20;
        for (int k = 0; k < count; ++k) {
            const uint32_t a = start + f * (ends[k] - start_cycle);
            const uint32_t now = (a + NOISE_CLOCK_MASK) >> 20;
            const uint32_t clocked = clock_noise(n);
            n = now != half_periods ? clocked : n;
            half_periods = now;
            acc[k] = a & SID_ACCUMULATOR_MASK;
            noise[k] = n;
        }
    } else {
        for (int k = 0; k < count; ++k) acc[k] = (start + f * (ends[k] - start_cycle)) & SID_ACCUMULATOR_MASK;
        // The register is not shown: it takes its clocks at the end, one per crossing of the
        // whole run (each block crosses at most once).
        uint64_t from = start + uint64_t{NOISE_CLOCK_MASK};
        uint64_t crossings = ((from + uint64_t{f} * (ends[count - 1] - start_cycle)) >> 20) - (from >> 20);
        for (; crossings >= NOISE_CLOCKS_AT_ONCE; crossings -= NOISE_CLOCKS_AT_ONCE) {
            n = clock_noise_times(n, NOISE_CLOCKS_AT_ONCE);
        }
        if (crossings > 0) n = clock_noise_times(n, static_cast<uint32_t>(crossings));
    }
    osc.noise = n;
    osc.accumulator = acc[count - 1];
}

namespace {

// The one voice that hard sync restarts, from a source that no voice restarts: the source's
// accumulators are known, so the target alone goes block by block.
void run_sync_target(Oscillator& target, const Oscillator& source, uint32_t source_start, const uint32_t* ends,
                     int count, const uint32_t* source_acc, uint32_t* acc, uint32_t* noise, uint32_t start) {
    const uint32_t f = target.frequency;
    const uint32_t source_f = source.frequency;
    const bool held = target.control & SID_CONTROL_TEST;
    const bool source_held = source.control & SID_CONTROL_TEST;
    uint32_t a = target.accumulator;
    uint32_t n = target.noise;
    uint32_t source_before = source_start;
    uint32_t before = start;
    for (int k = 0; k < count; ++k) {
        const uint32_t cycles = ends[k] - before;
        before = ends[k];
        if (!held) {
            // As in oscillators_advance: the free-running step clocks the shift register.
            const uint32_t after = a + f * cycles;
            if (((after + NOISE_CLOCK_MASK) >> 20) != ((a + NOISE_CLOCK_MASK) >> 20)) n = clock_noise(n);
            a = after & SID_ACCUMULATOR_MASK;
            const uint32_t source_after = source_acc[k];
            if (!source_held && !(source_before & SID_ACCUMULATOR_MSB) && (source_after & SID_ACCUMULATOR_MSB)) {
                const uint32_t rise = cycles == 1 ? 1 : (SID_ACCUMULATOR_MSB - source_before + source_f - 1) / source_f;
                a = (f * (cycles - rise)) & SID_ACCUMULATOR_MASK;
            }
        }
        source_before = source_acc[k];
        acc[k] = a;
        noise[k] = n;
    }
    target.accumulator = a;
    target.noise = n;
    target.msb_rise_cycle = 0;
}

}  // namespace

void oscillators_run_synced(Oscillator (&osc)[3], const uint32_t* ends, int count, uint32_t* const (&acc)[3],
                            uint32_t* const (&noise)[3], uint32_t start) {
    int targets = 0;
    int target = 0;
    for (int v = 0; v < 3; ++v) {
        if (osc[v].control & SID_CONTROL_SYNC) {
            ++targets;
            target = v;
        }
    }
    if (targets <= 1) {
        // Voice v follows voice v + 2 (mod 3): the others run free, the target after its source.
        const int source = (target + 2) % 3;
        const uint32_t source_start = osc[source].accumulator;
        for (int v = 0; v < 3; ++v) {
            if (targets == 0 || v != target) oscillator_run(osc[v], ends, count, acc[v], noise[v], start);
        }
        if (targets == 1) {
            run_sync_target(osc[target], osc[source], source_start, ends, count, acc[source], acc[target],
                            noise[target], start);
        }
        return;
    }
    uint32_t before = start;
    for (int k = 0; k < count; ++k) {
        oscillators_advance(osc, ends[k] - before);
        before = ends[k];
        for (int v = 0; v < 3; ++v) {
            acc[v][k] = osc[v].accumulator;
            noise[v][k] = osc[v].noise;
        }
    }
}
