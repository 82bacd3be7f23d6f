#include "machine/sid.h"

#include <array>

#include "machine/memory.h"

// The SID chips make no sound here: they are register files whose writes go to the capture
// hook. Only voice 3 is modelled, because tunes read its oscillator and envelope back.

namespace {

constexpr uint16_t SID_AREA_START = 0xD400;
constexpr uint16_t SID_AREA_END = 0xDFFF;
constexpr uint16_t SID_SLOT_SIZE = 32;  // a SID decodes five address lines
constexpr int CHIP0_SLOTS = 32;         // $D400-$D7FF mirrors chip 0

enum SidRegister {
    REG_V3_FREQ_LO = 0x0E,
    REG_V3_FREQ_HI = 0x0F,
    REG_V3_PW_LO = 0x10,
    REG_V3_PW_HI = 0x11,
    REG_V3_CONTROL = 0x12,
    REG_V3_ATTACK_DECAY = 0x13,
    REG_V3_SUSTAIN_RELEASE = 0x14,
    REG_POT_X = 0x19,
    REG_POT_Y = 0x1A,
    REG_OSC3 = 0x1B,
    REG_ENV3 = 0x1C,
};

constexpr uint8_t CONTROL_WAVEFORMS =
    SID_CONTROL_TRIANGLE | SID_CONTROL_SAWTOOTH | SID_CONTROL_PULSE | SID_CONTROL_NOISE;

constexpr uint8_t POT_NOTHING_CONNECTED = 0xFF;
constexpr uint8_t UNMAPPED_READ = 0xFF;

// The 6581 presents OSC3 one cycle late.
constexpr uint64_t OSC3_DELAY_6581 = 1;

constexpr int NOISE_BITS = 23;
static_assert(SID_NOISE_MASK == (1u << NOISE_BITS) - 1);
constexpr uint32_t NOISE_PERIOD = SID_NOISE_MASK;  // taps 22 and 17 give a maximal sequence: it repeats after this many

// One shift of the noise register: feedback from bits 22 and 17 enters at bit 0.
constexpr uint32_t noise_clock(uint32_t r) { return ((r << 1) & (SID_NOISE_MASK - 1)) | (((r >> 22) ^ (r >> 17)) & 1); }

// The shift is linear over GF(2), so 2^k shifts are a 23x23 bit matrix. Jumping n shifts
// ahead multiplies by the matrices of n's set bits; each matrix is kept as three tables
// (register bits 0-7, 8-15, 16-22) so that one multiplication is three look-ups.
constexpr int NOISE_JUMP_BYTES = 3;

struct NoiseJumps {
    uint32_t table[NOISE_BITS][NOISE_JUMP_BYTES][256];
};

constexpr uint32_t apply_columns(const std::array<uint32_t, NOISE_BITS>& cols, uint32_t r) {
    uint32_t out = 0;
    for (int bit = 0; bit < NOISE_BITS; ++bit)
        if (r & (1u << bit)) out ^= cols[bit];
    return out;
}

constexpr NoiseJumps make_noise_jumps() {
    NoiseJumps jumps{};
    std::array<uint32_t, NOISE_BITS> cols{};  // 2^k shifts of each single register bit
    for (int bit = 0; bit < NOISE_BITS; ++bit) cols[bit] = noise_clock(1u << bit);
    for (int k = 0; k < NOISE_BITS; ++k) {
        for (int byte = 0; byte < NOISE_JUMP_BYTES; ++byte)
            for (uint32_t v = 0; v < 256; ++v)
                jumps.table[k][byte][v] = apply_columns(cols, (v << (8 * byte)) & SID_NOISE_MASK);
        std::array<uint32_t, NOISE_BITS> squared{};
        for (int bit = 0; bit < NOISE_BITS; ++bit) squared[bit] = apply_columns(cols, cols[bit]);
        cols = squared;
    }
    return jumps;
}

constexpr NoiseJumps NOISE_JUMPS = make_noise_jumps();
constexpr uint64_t NOISE_STEP_DIRECTLY = 8;  // below this, plain shifting is cheaper

// `clocks` must be below NOISE_PERIOD (the sequence repeats after that).
uint32_t noise_advance(uint32_t r, uint64_t clocks) {
    if (clocks < NOISE_STEP_DIRECTLY) {
        for (uint64_t i = 0; i < clocks; ++i) r = noise_clock(r);
        return r;
    }
    for (int k = 0; k < NOISE_BITS; ++k) {
        if (!(clocks & (uint64_t{1} << k))) continue;
        const auto& t = NOISE_JUMPS.table[k];
        r = t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][r >> 16];
    }
    return r;
}

// Noise output: register bits 22, 20, 16, 13, 11, 7, 4, 2 as bits 7 down to 0.
uint8_t noise_output(uint32_t r) {
    constexpr int taps[8] = {2, 4, 7, 11, 13, 16, 20, 22};
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) out = uint8_t(out | (((r >> taps[i]) & 1) << i));
    return out;
}

constexpr uint8_t ENV_ATTACK = 0;
constexpr uint8_t ENV_DECAY_SUSTAIN = 1;
constexpr uint8_t ENV_RELEASE = 2;
constexpr uint8_t ENV_MAX = 255;

void oscillator_advance(SidState& sid, uint64_t cycle) {
    if (sid.osc_time >= cycle) return;
    const uint64_t elapsed = cycle - sid.osc_time;
    sid.osc_time = cycle;
    if (sid.registers[REG_V3_CONTROL] & SID_CONTROL_TEST) {
        sid.accumulator = 0;
        sid.noise = SID_NOISE_AFTER_TEST;
        return;
    }
    const uint32_t freq = uint32_t(sid.registers[REG_V3_FREQ_HI]) << 8 | sid.registers[REG_V3_FREQ_LO];
    if (freq == 0) return;
    // A whole run's elapsed time times the frequency may exceed 64 bits, and 32-bit processors
    // have no wider integer: the time is split into whole periods of the noise clock bit, each
    // giving `freq` rises (below 2^44 periods times a 16-bit frequency stays below 2^60), and
    // the rest, added to the accumulator (below 2^37).
    constexpr int PERIOD_BITS = SID_NOISE_CLOCK_BIT + 1;
    constexpr uint64_t half = uint64_t{1} << SID_NOISE_CLOCK_BIT;
    const uint64_t periods = elapsed >> PERIOD_BITS;
    const uint64_t rest = sid.accumulator + uint64_t{freq} * (elapsed & ((uint64_t{1} << PERIOD_BITS) - 1));
    const uint64_t rises = freq * periods + ((rest + half) >> PERIOD_BITS) - ((sid.accumulator + half) >> PERIOD_BITS);
    sid.noise = noise_advance(sid.noise, rises % NOISE_PERIOD);
    sid.accumulator = uint32_t((rest + ((freq * periods) << PERIOD_BITS)) & SID_ACCUMULATOR_MASK);
}

uint8_t waveform_output(const SidState& sid) {
    const uint8_t control = sid.registers[REG_V3_CONTROL];
    if (!(control & CONTROL_WAVEFORMS)) return 0;
    const uint32_t acc = sid.accumulator;
    uint32_t out = ~0u;
    if (control & SID_CONTROL_SAWTOOTH) out &= acc >> 16;
    if (control & SID_CONTROL_TRIANGLE) out &= (acc ^ ((acc & SID_ACCUMULATOR_MSB) ? SID_ACCUMULATOR_MASK : 0)) >> 15;
    if ((control & SID_CONTROL_PULSE) && !(control & SID_CONTROL_TEST)) {
        const uint32_t width = uint32_t(sid.registers[REG_V3_PW_HI] & 0x0F) << 8 | sid.registers[REG_V3_PW_LO];
        if ((acc >> 12) < width) out = 0;
    }
    if (control & SID_CONTROL_NOISE) out &= noise_output(sid.noise);
    return uint8_t(out);
}

void envelope_advance(SidState& sid, uint64_t cycle) {
    if (sid.env_time >= cycle) return;
    uint64_t d = cycle - sid.env_time;
    sid.env_time = cycle;
    const uint8_t ad = sid.registers[REG_V3_ATTACK_DECAY];
    const uint8_t sr = sid.registers[REG_V3_SUSTAIN_RELEASE];
    const uint32_t attack = SID_ENVELOPE_RATE_PERIODS[ad >> 4];
    const uint32_t decay = SID_ENVELOPE_RATE_PERIODS[ad & 0x0F];
    const uint32_t release = SID_ENVELOPE_RATE_PERIODS[sr & 0x0F];
    const uint8_t sustain = uint8_t((sr & 0xF0) | (sr >> 4));
    while (d > 0) {
        uint32_t period;
        if (sid.env_state == ENV_ATTACK) {
            if (sid.env_counter == ENV_MAX) {
                sid.env_state = ENV_DECAY_SUSTAIN;
                continue;
            }
            period = attack;
        } else if (sid.env_state == ENV_DECAY_SUSTAIN) {
            if (sid.env_counter <= sustain) return;
            period = decay * sid_envelope_exponential_periods(sid.env_counter);
        } else {
            if (sid.env_counter == 0) return;
            period = release * sid_envelope_exponential_periods(sid.env_counter);
        }
        const uint64_t need = period > sid.rate_counter ? period - sid.rate_counter : 1;
        if (d < need) {
            sid.rate_counter += uint32_t(d);
            return;
        }
        d -= need;
        sid.rate_counter = 0;
        if (sid.env_state == ENV_ATTACK) {
            if (++sid.env_counter == ENV_MAX) sid.env_state = ENV_DECAY_SUSTAIN;
        } else {
            --sid.env_counter;
        }
    }
}

// Out of line: most writes do not touch voice 3, and the common path keeps a small frame.
[[gnu::noinline]] void voice3_write(SidState& sid, int reg, uint8_t value, uint64_t cycle) {
    oscillator_advance(sid, cycle);
    envelope_advance(sid, cycle);
    if (reg != REG_V3_CONTROL) return;
    const uint8_t old = sid.registers[REG_V3_CONTROL];
    if ((value & SID_CONTROL_GATE) && !(old & SID_CONTROL_GATE)) sid.env_state = ENV_ATTACK;
    if (!(value & SID_CONTROL_GATE) && (old & SID_CONTROL_GATE)) sid.env_state = ENV_RELEASE;
    if (value & SID_CONTROL_TEST) {
        sid.accumulator = 0;
        sid.noise = SID_NOISE_AFTER_TEST;
    }
}

// The chip mapped at an address of $D400-$DFFF, or -1.
int chip_at(uint16_t address) {
    if (address < SID_AREA_START || address > SID_AREA_END) return -1;
    return machine.sid_map[(address - SID_AREA_START) / SID_SLOT_SIZE];
}

}  // namespace

void sid_attach(int index, uint16_t address) {
    machine.sid[index] = SidState{};
    machine.sid[index].noise = SID_NOISE_POWER_ON;
    if (index == 0)
        for (int slot = 0; slot < CHIP0_SLOTS; ++slot) machine.sid_map[slot] = 0;
    if (address >= SID_AREA_START && address <= SID_AREA_END)
        machine.sid_map[(address - SID_AREA_START) / SID_SLOT_SIZE] = int8_t(index);
    if (machine.sid_count < index + 1) machine.sid_count = index + 1;
}

void sid_write(uint16_t address, uint8_t value, uint64_t cycle) {
    const int chip = chip_at(address);
    if (chip < 0) return;
    SidState& sid = machine.sid[chip];
    sid.bus_value = value;
    sid.bus_time = cycle;
    const int reg = address & SID_REGISTER_MASK;
    if (reg >= static_cast<int>(SID_WRITABLE_REGISTERS)) return;
    if (reg >= REG_V3_FREQ_LO && reg <= REG_V3_SUSTAIN_RELEASE) [[unlikely]]
        voice3_write(sid, reg, value, cycle);
    if (machine.sid_write_hook) machine.sid_write_hook(cycle, chip, reg, value);
    sid.registers[reg] = value;
}

uint8_t sid_read(uint16_t address, uint64_t cycle) {
    const int chip = chip_at(address);
    if (chip < 0) return UNMAPPED_READ;
    SidState& sid = machine.sid[chip];
    uint8_t value;
    switch (address & SID_REGISTER_MASK) {
        case REG_POT_X:
        case REG_POT_Y: value = POT_NOTHING_CONNECTED; break;
        case REG_OSC3: {
            ++machine.osc3_env3_reads;
            const bool late = machine.bus_value_ttl == SID_BUS_VALUE_CYCLES_6581 && cycle > 0;
            oscillator_advance(sid, late ? cycle - OSC3_DELAY_6581 : cycle);
            value = waveform_output(sid);
            break;
        }
        case REG_ENV3:
            ++machine.osc3_env3_reads;
            envelope_advance(sid, cycle);
            value = sid.env_counter;
            break;
        default:
            // Write-only registers return what is left on the chip's data bus, which fades.
            return cycle - sid.bus_time <= machine.bus_value_ttl ? sid.bus_value : 0;
    }
    sid.bus_value = value;
    sid.bus_time = cycle;
    return value;
}
