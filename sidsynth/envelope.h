#pragma once

// ADSR envelope generator of one SID voice.
//
// What it models: an 8-bit envelope level stepped by a 15-bit rate counter.
// The counter counts cycles up to the period selected by the attack, decay or
// release nibble (periods 9 to 31251 cycles, SID_ENVELOPE_RATE_PERIODS of
// c64/sid_chip.h, which the voice-3 model of the machine uses too), then
// restarts at 0 and the envelope takes a step.
// When a write lowers the period below the current count, the counter has to
// run up to $7FFF and wrap before it meets the period again: the real chip's
// long delay after such a write.
// Attack climbs one level per period up to 255, then decay takes over. Decay
// and release fall one level per k periods, k following the level to give the
// chip's approximation of an exponential curve (sid_envelope_exponential_periods:
// above 93: 1; 55-93: 2; 27-54: 4; 15-26: 8; 7-14: 16; 6 and below: 30). Decay
// holds at the sustain level (sustain nibble repeated in both halves), release
// at 0. A full attack thus
// takes 255 periods, a full decay or release 756 periods (about three times).
// The gate bit only switches between attack and release; the level carries on.

#include <cstdint>

constexpr uint32_t RATE_COUNTER_MASK = 0x7FFF;  // 15-bit rate counter
constexpr uint32_t RATE_COUNTER_WRAP = 0x8000;
constexpr uint32_t ENVELOPE_MAX = 0xFF;

enum EnvelopeState : uint8_t { ENVELOPE_ATTACK, ENVELOPE_DECAY_SUSTAIN, ENVELOPE_RELEASE };

struct Envelope {
    uint32_t rate_counter;
    uint32_t rate_period;
    uint32_t exponential_counter;  // periods counted towards the next decay/release step
    uint32_t level;                // 0..255, the value ENV3 shows
    EnvelopeState state;
    bool gate;
    uint8_t attack;  // nibbles as written
    uint8_t decay;
    uint8_t sustain;  // expanded to 8 bits
    uint8_t release;
};

void envelope_reset(Envelope& env);
void envelope_write_control(Envelope& env, unsigned control);
void envelope_write_attack_decay(Envelope& env, unsigned value);
void envelope_write_sustain_release(Envelope& env, unsigned value);

// Handles the rate counter reaching its period at least once within `cycles`.
void envelope_advance_steps(Envelope& env, uint32_t cycles);

// Cycles until the rate counter next meets its period.
inline uint32_t envelope_cycles_to_tick(const Envelope& env) {
    uint32_t need = (env.rate_period - env.rate_counter) & RATE_COUNTER_MASK;
    return need == 0 ? RATE_COUNTER_WRAP : need;
}

inline void envelope_advance(Envelope& env, uint32_t cycles) {
    if (cycles < envelope_cycles_to_tick(env)) {
        env.rate_counter = (env.rate_counter + cycles) & RATE_COUNTER_MASK;
        return;
    }
    envelope_advance_steps(env, cycles);
}

// Runs of blocks, given by ends[k], the cycles from a batch's start to the end of block k, for a
// run that starts `start` cycles into the batch: the level after each block. No block is
// longer than `longest` cycles.
constexpr uint32_t ENVELOPE_LONGEST_BLOCK = 16;
void envelope_run(Envelope& env, const uint32_t* ends, int count, uint16_t* level, uint32_t start = 0,
                  uint32_t longest = ENVELOPE_LONGEST_BLOCK);
