// Writes the project's demo tune: a PSID of our own making, a few seconds of a looping
// three-voice tune in C major at vertical-blank speed (one play call per PAL frame).
//
// Memory layout of the payload (load address $1000):
//   $1000  JMP init
//   $1003  JMP play
//   $1006  code
//   $1100  note tables: 32 steps each of frequency low, frequency high and control byte per voice
//   $1220  variables: frame countdown, step number
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "c64/clock.h"
#include "examples/tune_builder.h"

namespace {

constexpr uint16_t LOAD = 0x1000;
constexpr uint16_t TABLES = 0x1100;
constexpr uint16_t VAR_TIMER = 0x1220;
constexpr uint16_t VAR_STEP = 0x1221;
constexpr int STEPS = 32;
constexpr int FRAMES_PER_STEP = 7;
constexpr uint16_t SID = 0xD400;

// A 6502 byte emitter whose methods read like the mnemonics they emit.
struct Code {
    std::vector<uint8_t> bytes;
    uint16_t origin;
    uint16_t here() const { return static_cast<uint16_t>(origin + bytes.size()); }
    void byte(uint8_t b) { bytes.push_back(b); }
    void word(uint16_t w) {
        byte(static_cast<uint8_t>(w));
        byte(static_cast<uint8_t>(w >> 8));
    }
    void jmp(uint16_t a) { byte(0x4C), word(a); }
    void lda_imm(uint8_t v) { byte(0xA9), byte(v); }
    void lda_abs_x(uint16_t a) { byte(0xBD), word(a); }
    void and_imm(uint8_t v) { byte(0x29), byte(v); }
    void sta_abs(uint16_t a) { byte(0x8D), word(a); }
    void ldx_abs(uint16_t a) { byte(0xAE), word(a); }
    void ldx_imm(uint8_t v) { byte(0xA2), byte(v); }
    void stx_abs(uint16_t a) { byte(0x8E), word(a); }
    void dec_abs(uint16_t a) { byte(0xCE), word(a); }
    void inx() { byte(0xE8); }
    void cpx_imm(uint8_t v) { byte(0xE0), byte(v); }
    void rts() { byte(0x60); }
    // Branches forward: emit with a zero offset, patch once the target is known.
    size_t branch(uint8_t opcode) {
        byte(opcode), byte(0);
        return bytes.size() - 1;
    }
    void land(size_t offset_at) { bytes[offset_at] = static_cast<uint8_t>(bytes.size() - offset_at - 1); }
};

constexpr uint8_t BPL = 0x10;
constexpr uint8_t BNE = 0xD0;

// MIDI note numbers per step, 0 = rest (gate off).
constexpr int MELODY[STEPS] = {72, 76, 79, 76, 77, 81, 84, 81, 79, 83, 86, 83, 84, 0, 79, 0,
                               76, 79, 84, 79, 77, 81, 77, 74, 74, 77, 79, 83, 84, 0, 72, 0};
constexpr int BASS[STEPS] = {36, 0, 48, 0, 41, 0, 53, 0, 43, 0, 55, 0, 36, 0, 48, 0,
                             36, 0, 48, 0, 41, 0, 53, 0, 43, 0, 55, 0, 36, 0, 36, 0};
constexpr int ARPEGGIO[STEPS] = {60, 64, 67, 64, 65, 69, 72, 69, 67, 71, 74, 71, 64, 67, 72, 67,
                                 60, 64, 67, 64, 65, 69, 72, 69, 67, 71, 74, 71, 60, 64, 67, 72};

struct Voice {
    const int* notes;
    uint8_t waveform;  // control byte without the gate bit
    uint8_t attack_decay;
    uint8_t sustain_release;
};

constexpr Voice VOICES[3] = {
    {MELODY, 0x20, 0x09, 0xA6},    // sawtooth lead
    {BASS, 0x40, 0x08, 0x84},      // pulse bass
    {ARPEGGIO, 0x10, 0x05, 0x52},  // triangle arpeggio
};

uint16_t frequency_register(int note) {
    double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    return static_cast<uint16_t>(std::lround(hz * 16777216.0 / PAL_CLOCK_HZ));
}

uint16_t table(int voice, int which) { return static_cast<uint16_t>(TABLES + (voice * 3 + which) * STEPS); }

std::vector<uint8_t> payload() {
    Code code{{}, LOAD};
    code.jmp(0);  // init, patched below
    code.jmp(0);  // play, patched below

    uint16_t init = code.here();
    code.lda_imm(0x0F);
    code.sta_abs(SID + 0x18);  // volume 15, no filter
    for (int v = 0; v < 3; ++v) {
        code.lda_imm(VOICES[v].attack_decay);
        code.sta_abs(static_cast<uint16_t>(SID + 7 * v + 5));
        code.lda_imm(VOICES[v].sustain_release);
        code.sta_abs(static_cast<uint16_t>(SID + 7 * v + 6));
    }
    code.lda_imm(0x00);
    code.sta_abs(SID + 7 + 2);  // voice 2 pulse width $0800: a square wave
    code.lda_imm(0x08);
    code.sta_abs(SID + 7 + 3);
    code.lda_imm(0);
    code.sta_abs(VAR_STEP);
    code.sta_abs(VAR_TIMER);  // the first play call starts step 0 at once
    code.rts();

    uint16_t play = code.here();
    code.dec_abs(VAR_TIMER);
    size_t to_done = code.branch(BPL);
    code.lda_imm(FRAMES_PER_STEP - 1);
    code.sta_abs(VAR_TIMER);
    code.ldx_abs(VAR_STEP);
    for (int v = 0; v < 3; ++v) {
        uint16_t base = static_cast<uint16_t>(SID + 7 * v);
        code.lda_abs_x(table(v, 2));
        code.and_imm(0xFE);
        code.sta_abs(base + 4);  // gate off, so every note starts a new attack
        code.lda_abs_x(table(v, 0));
        code.sta_abs(base + 0);
        code.lda_abs_x(table(v, 1));
        code.sta_abs(base + 1);
        code.lda_abs_x(table(v, 2));
        code.sta_abs(base + 4);  // gate on, unless the step is a rest
    }
    code.inx();
    code.cpx_imm(STEPS);
    size_t to_store = code.branch(BNE);
    code.ldx_imm(0);
    code.land(to_store);
    code.stx_abs(VAR_STEP);
    code.land(to_done);
    code.rts();

    code.bytes[1] = static_cast<uint8_t>(init), code.bytes[2] = static_cast<uint8_t>(init >> 8);
    code.bytes[4] = static_cast<uint8_t>(play), code.bytes[5] = static_cast<uint8_t>(play >> 8);

    code.bytes.resize(TABLES - LOAD, 0xEA);
    for (int v = 0; v < 3; ++v) {
        for (int which = 0; which < 3; ++which) {
            for (int step = 0; step < STEPS; ++step) {
                int note = VOICES[v].notes[step];
                uint16_t f = note ? frequency_register(note) : 0;
                uint8_t b = which == 0   ? static_cast<uint8_t>(f)
                            : which == 1 ? static_cast<uint8_t>(f >> 8)
                                         : static_cast<uint8_t>(VOICES[v].waveform | (note ? 1 : 0));
                code.byte(b);
            }
        }
    }
    code.byte(0);  // VAR_TIMER
    code.byte(0);  // VAR_STEP
    return code.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Aufruf: make_demo_tune AUS.sid\n", stderr);
        return 1;
    }
    TuneFields fields;
    fields.name = "Drei Stimmen in C";
    fields.author = "c64werkzeug";
    fields.released = "2026 c64werkzeug";
    fields.load_address = LOAD;
    fields.init_address = LOAD;
    fields.play_address = LOAD + 3;
    fields.flags = 0x0014;  // PAL, 6581
    fields.payload = payload();
    if (!write_file(argv[1], build_tune(fields))) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
