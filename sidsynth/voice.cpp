#include "sidsynth/voice.h"

#include <array>

namespace {

constexpr int kWaveBits = 12;
constexpr uint32_t kWaveCount = 1u << kWaveBits;

// Pull-down of set bits by low neighbours in a combined waveform (see voice.h).
// `both_needed`: the 6581 keeps a bit only when both neighbours are high.
constexpr std::array<uint16_t, kWaveCount> make_pull_down(bool both_needed) {
    std::array<uint16_t, kWaveCount> table{};
    for (uint32_t value = 0; value < kWaveCount; ++value) {
        uint32_t result = 0;
        for (int bit = 0; bit < kWaveBits; ++bit) {
            if (!((value >> bit) & 1)) continue;
            // Beyond the DAC's ends there is no transistor to pull against.
            bool low_high = bit == 0 || ((value >> (bit - 1)) & 1);
            bool high_high = bit == kWaveBits - 1 || ((value >> (bit + 1)) & 1);
            bool keep = both_needed ? (low_high && high_high) : (low_high || high_high);
            if (keep) result |= 1u << bit;
        }
        table[value] = static_cast<uint16_t>(result);
    }
    return table;
}

constexpr std::array<uint16_t, kWaveCount> kPullDown6581 = make_pull_down(true);
constexpr std::array<uint16_t, kWaveCount> kPullDown8580 = make_pull_down(false);

// Noise register bits that drive waveform output bits 11..4.
constexpr int kNoiseTaps[8] = {22, 20, 16, 13, 11, 7, 4, 2};

uint32_t noise_output(uint32_t noise) {
    return ((noise >> 11) & 0x800) | ((noise >> 10) & 0x400) | ((noise >> 7) & 0x200) |
           ((noise >> 5) & 0x100) | ((noise >> 4) & 0x080) | ((noise << 1) & 0x040) |
           ((noise << 3) & 0x020) | ((noise << 4) & 0x010);
}

// A combined waveform with noise drives the register's output bits low too.
uint32_t noise_write_back(uint32_t noise, uint32_t output) {
    for (int i = 0; i < 8; ++i) {
        if (!((output >> (11 - i)) & 1)) noise &= ~(1u << kNoiseTaps[i]);
    }
    return noise;
}

uint32_t clock_noise(uint32_t noise) {
    uint32_t feedback = ((noise >> 22) ^ (noise >> 17)) & 1;
    return ((noise << 1) & kNoiseMask) | feedback;
}

}  // namespace

void oscillator_reset(Oscillator& osc) {
    osc = Oscillator{};
    osc.noise = kNoisePowerOn;
}

void oscillator_write_control(Oscillator& osc, unsigned value) {
    osc.control = value & 0xFF;
    if (osc.control & kControlTest) {
        osc.accumulator = 0;
        osc.noise = kNoiseAfterTestBit;
    }
}

void oscillators_advance(Oscillator (&osc)[3], uint32_t cycles) {
    for (Oscillator& o : osc) {
        o.msb_rise_cycle = 0;
        if (o.control & kControlTest) continue;
        uint32_t before = o.accumulator;
        uint32_t after = before + o.frequency * cycles;
        if (!(before & kAccumulatorMsb) && (after & kAccumulatorMsb)) {
            o.msb_rise_cycle = (kAccumulatorMsb - before + o.frequency - 1) / o.frequency;
        }
        // Bit 19 rises at most once per block; counting half-period crossings
        // also catches a rise and fall within the same block.
        if (((after + kNoiseClockBit) >> 20) != ((before + kNoiseClockBit) >> 20)) {
            o.noise = clock_noise(o.noise);
        }
        o.accumulator = after & kAccumulatorMask;
    }
    // Hard sync from the free-running rise times of the sources. A target whose
    // own rise would come after its restart does not rise in this block.
    uint32_t source_rise[3] = {osc[2].msb_rise_cycle, osc[0].msb_rise_cycle, osc[1].msb_rise_cycle};
    for (int v = 0; v < 3; ++v) {
        Oscillator& o = osc[v];
        uint32_t rise = source_rise[v];
        if (!(o.control & kControlSync) || rise == 0 || (o.control & kControlTest)) continue;
        o.accumulator = (o.frequency * (cycles - rise)) & kAccumulatorMask;
        if (o.msb_rise_cycle > rise) o.msb_rise_cycle = 0;
    }
}

uint32_t oscillator_output(Oscillator& osc, const Oscillator& source, chip_model model) {
    uint32_t waveform = osc.control >> 4;
    if (waveform == 0) return osc.held_output;

    uint32_t acc = osc.accumulator;
    uint32_t result = kWaveMax;
    int selected = 0;
    if (osc.control & kControlTriangle) {
        uint32_t fold = acc;
        if (osc.control & kControlRing) fold ^= source.accumulator;
        uint32_t mirror = (fold & kAccumulatorMsb) ? kAccumulatorMask : 0;
        result &= ((acc ^ mirror) >> 11) & kWaveMax;
        ++selected;
    }
    if (osc.control & kControlSawtooth) {
        result &= acc >> 12;
        ++selected;
    }
    if (osc.control & kControlPulse) {
        bool high = (osc.control & kControlTest) || (acc >> 12) >= osc.pulse_width;
        if (!high) result = 0;
        ++selected;
    }
    if (selected > 1) {
        result = model == MOS6581 ? kPullDown6581[result] : kPullDown8580[result];
    }
    if (osc.control & kControlNoise) {
        result &= noise_output(osc.noise);
        if (selected > 0) {
            result = model == MOS6581 ? kPullDown6581[result] : kPullDown8580[result];
            osc.noise = noise_write_back(osc.noise, result);
        }
    }
    osc.held_output = result;
    return result;
}
