#include "sidsynth/envelope.h"

// The envelope generator of one voice, one write or one run of blocks at a time: rate counter,
// attack, decay and release. What the model is, is said in envelope.h; the chip's timing
// figures are c64/sid_chip.h's; when it runs is the chip's (sid.cpp).

#include <algorithm>
#include <array>
#include <bit>

#include "c64/sid_chip.h"

namespace {

// Rate periods per decay/release step at each level: the exponential approximation.
constexpr std::array<uint8_t, 256> make_exponential_periods() {
    std::array<uint8_t, 256> k{};
    for (int level = 0; level < 256; ++level) {
        k[level] = static_cast<uint8_t>(sid_envelope_exponential_periods(static_cast<unsigned>(level)));
    }
    return k;
}
constexpr std::array<uint8_t, 256> EXPONENTIAL_PERIODS = make_exponential_periods();

void select_period(Envelope& env) {
    unsigned nibble = env.state == ENVELOPE_ATTACK          ? env.attack
                      : env.state == ENVELOPE_DECAY_SUSTAIN ? env.decay
                                                            : env.release;
    env.rate_period = SID_ENVELOPE_RATE_PERIODS[nibble];
}

void tick(Envelope& env) {
    switch (env.state) {
        case ENVELOPE_ATTACK:
            env.exponential_counter = 0;
            if (env.level < ENVELOPE_MAX) ++env.level;
            if (env.level == ENVELOPE_MAX) {
                env.state = ENVELOPE_DECAY_SUSTAIN;
                select_period(env);
            }
            break;
        case ENVELOPE_DECAY_SUSTAIN:
            if (env.level <= env.sustain) break;
            if (++env.exponential_counter >= EXPONENTIAL_PERIODS[env.level]) {
                env.exponential_counter = 0;
                --env.level;
            }
            break;
        case ENVELOPE_RELEASE:
            if (env.level == 0) break;
            if (++env.exponential_counter >= EXPONENTIAL_PERIODS[env.level]) {
                env.exponential_counter = 0;
                --env.level;
            }
            break;
    }
}

}  // namespace

void envelope_reset(Envelope& env) {
    env = Envelope{};
    env.state = ENVELOPE_RELEASE;
    select_period(env);
}

void envelope_write_control(Envelope& env, unsigned control) {
    bool gate = control & 1;
    if (gate == env.gate) return;
    env.gate = gate;
    env.state = gate ? ENVELOPE_ATTACK : ENVELOPE_RELEASE;
    select_period(env);
}

void envelope_write_attack_decay(Envelope& env, unsigned value) {
    env.attack = static_cast<uint8_t>((value >> 4) & 0x0F);
    env.decay = static_cast<uint8_t>(value & 0x0F);
    select_period(env);
}

void envelope_write_sustain_release(Envelope& env, unsigned value) {
    env.sustain = static_cast<uint8_t>((value & 0xF0) | ((value >> 4) & 0x0F));
    env.release = static_cast<uint8_t>(value & 0x0F);
    select_period(env);
}

void envelope_advance_steps(Envelope& env, uint32_t cycles) {
    for (;;) {
        uint32_t need = envelope_cycles_to_tick(env);
        if (cycles < need) {
            env.rate_counter = (env.rate_counter + cycles) & RATE_COUNTER_MASK;
            return;
        }
        cycles -= need;
        env.rate_counter = 0;
        tick(env);
    }
}

void envelope_run(Envelope& env, const uint32_t* ends, int count, uint16_t* level, uint32_t start, uint32_t longest) {
    if (count <= 0) return;
    uint16_t current = static_cast<uint16_t>(env.level);
    const bool held = env.state == ENVELOPE_RELEASE         ? env.level == 0
                      : env.state == ENVELOPE_DECAY_SUSTAIN ? env.level <= env.sustain
                                                            : false;
    if (held) {
        // Ticks leave the level where it is and only restart the rate counter.
        std::fill(level, level + count, current);
        uint32_t cycles = ends[count - 1] - start;
        uint32_t need = envelope_cycles_to_tick(env);
        env.rate_counter =
            cycles < need ? (env.rate_counter + cycles) & RATE_COUNTER_MASK : (cycles - need) % env.rate_period;
        return;
    }
    // The level holds up to the block in which the rate counter meets its period; that
    // block takes its cycles in steps.
    uint32_t done = start;  // cycles of the batch the rate counter has taken
    // Skips counted in blocks of the largest power of two up to `longest`: a shift, not a
    // division, and never a block too many.
    const int shift = std::bit_width(std::max(longest, 1u)) - 1;
    for (int k = 0; k < count;) {
        const uint32_t tick = done + envelope_cycles_to_tick(env);
        // No block lasts longer than `longest`: none of the next (tick - end - 1) / longest
        // blocks can reach the tick, so they are skipped unseen.
        int quiet = k;
        while (quiet < count && ends[quiet] < tick) {
            quiet += 1 + static_cast<int>((tick - ends[quiet] - 1) >> shift);
        }
        quiet = std::min(quiet, count);
        std::fill(level + k, level + quiet, current);
        if (quiet == count) break;
        const uint32_t block_start = quiet > 0 ? ends[quiet - 1] : start;
        env.rate_counter = (env.rate_counter + block_start - done) & RATE_COUNTER_MASK;
        envelope_advance_steps(env, ends[quiet] - block_start);
        done = ends[quiet];
        current = static_cast<uint16_t>(env.level);
        level[quiet] = current;
        k = quiet + 1;
    }
    env.rate_counter = (env.rate_counter + ends[count - 1] - done) & RATE_COUNTER_MASK;
}
