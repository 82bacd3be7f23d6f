#include "machine/vic.h"

#include <algorithm>

#include "machine/cia.h"
#include "machine/memory.h"

// The beam is never stepped: its position is derived from the CPU cycle, and only the
// next raster-compare match and the next bad-line stall window are kept as cycles.

namespace {

constexpr uint32_t PAL_CYCLES_PER_LINE = 63;
constexpr uint32_t PAL_LINES_PER_FRAME = 312;
constexpr uint64_t PAL_RASTER_OFFSET = 10672;  // CPU cycle 0 falls into line 169, cycle 25
constexpr uint32_t NTSC_CYCLES_PER_LINE = 65;
constexpr uint32_t NTSC_LINES_PER_FRAME = 263;
constexpr uint64_t NTSC_RASTER_OFFSET = 2090;  // CPU cycle 0 falls into line 32, cycle 10

constexpr uint16_t COMPARE_NEVER = 511;

enum VicRegister {
    REG_CONTROL_1 = 0x11,  // YSCROLL, DEN, bit 7 = raster bit 8
    REG_RASTER = 0x12,
    REG_LIGHTPEN_X = 0x13,
    REG_LIGHTPEN_Y = 0x14,
    REG_CONTROL_2 = 0x16,
    REG_MEMORY_POINTERS = 0x18,
    REG_IRQ_FLAGS = 0x19,
    REG_IRQ_MASK = 0x1A,
    REG_SPRITE_SPRITE_COLLISION = 0x1E,
    REG_SPRITE_DATA_COLLISION = 0x1F,
    REG_FIRST_COLOUR = 0x20,
    REG_LAST_COLOUR = 0x2E,
};

constexpr uint8_t IRQ_RASTER = 0x01;
constexpr uint8_t IRQ_SOURCES = 0x0F;
constexpr uint8_t IRQ_FLAGS_UNUSED = 0x70;  // unconnected bits of $D019 read 1
constexpr uint8_t IRQ_FLAGS_ANY = 0x80;     // $D019 bit 7: the VIC's IRQ output
constexpr uint8_t IRQ_MASK_UNUSED = 0xF0;
constexpr uint8_t CONTROL_2_UNUSED = 0xC0;
constexpr uint8_t MEMORY_POINTERS_UNUSED = 0x01;
constexpr uint8_t COLOUR_UNUSED = 0xF0;  // colour registers hold four bits
constexpr uint8_t UNCONNECTED = 0xFF;    // $D02F-$D03F have no register behind them

constexpr uint8_t CONTROL_1_RASTER8 = 0x80;
constexpr uint8_t CONTROL_1_DEN = 0x10;
constexpr uint8_t CONTROL_1_YSCROLL = 0x07;

// The display-enable bit is sampled in line $30; bad lines can occur in lines $30-$F7
// whose low three bits equal YSCROLL. In a bad line the VIC takes the bus from cycle 11
// until cycle 54, so a read there completes only in cycle 54.
constexpr uint32_t DEN_LINE = 0x30;
constexpr uint32_t FIRST_BADLINE = 0x30;
constexpr uint32_t LAST_BADLINE = 0xF7;
constexpr int64_t BADLINE_STALL_START = 11;
constexpr int64_t BADLINE_STALL_END = 54;

struct Beam {
    uint64_t frame;
    int64_t frame_start;  // CPU cycle at which the frame began; negative before cycle 0
    uint32_t line;
    uint64_t position;  // cycles since the frame began
};

uint64_t frame_cycles(const VicState& vic) { return uint64_t{vic.cycles_per_line} * vic.lines_per_frame; }

Beam beam_at(const VicState& vic, uint64_t cycle) {
    const uint64_t frame_len = frame_cycles(vic);
    const uint64_t p = cycle + vic.raster_offset;
    Beam beam;
    beam.frame = p / frame_len;
    beam.position = p - beam.frame * frame_len;
    beam.frame_start = int64_t(cycle) - int64_t(beam.position);
    beam.line = uint32_t(beam.position / vic.cycles_per_line);
    return beam;
}

// Line 0's compare matches one cycle after the line begins.
uint64_t next_raster_match(const VicState& vic, uint16_t compare, uint64_t cycle) {
    if (compare >= vic.lines_per_frame) return CYCLE_NONE;
    const uint64_t target = compare == 0 ? 1 : uint64_t{compare} * vic.cycles_per_line;
    const uint64_t frame_len = frame_cycles(vic);
    const uint64_t pos = (cycle + vic.raster_offset) % frame_len;
    return pos < target ? cycle + (target - pos) : cycle + (target - pos) + frame_len;
}

void update_output(VicState& vic, uint64_t since) {
    const bool active = (vic.irq_flags & vic.irq_mask & IRQ_SOURCES) != 0;
    if (active && !vic.vic_irq) vic.vic_irq_since = since;
    vic.vic_irq = active ? 1 : 0;
}

bool display_enabled(const VicState& vic, uint64_t frame) {
    if (vic.den_latch_frame == frame) return vic.den_latch != 0;
    return (vic.registers[REG_CONTROL_1] & CONTROL_1_DEN) != 0;
}

// First bad line of a frame, starting at `from_line`, whose stall window ends after `cycle`.
bool find_badline(const VicState& vic, int64_t frame_start, uint32_t from_line, uint64_t cycle, int64_t& line_start) {
    const uint32_t yscroll = vic.registers[REG_CONTROL_1] & CONTROL_1_YSCROLL;
    uint32_t line = std::max(from_line, FIRST_BADLINE);
    line += (yscroll - line) & CONTROL_1_YSCROLL;
    for (; line <= LAST_BADLINE; line += 8) {
        const int64_t start = frame_start + int64_t(line) * vic.cycles_per_line;
        if (start + BADLINE_STALL_END > int64_t(cycle)) {
            line_start = start;
            return true;
        }
    }
    return false;
}

void set_compare(VicState& vic, uint16_t compare, uint64_t cycle) {
    if (compare == vic.raster_compare) return;
    vic.raster_compare = compare;
    if (beam_at(vic, cycle).line == compare) vic.irq_flags |= IRQ_RASTER;
    vic.raster_irq_next = next_raster_match(vic, compare, cycle);
}

// Whether the display is enabled for this frame is decided in line $30; after that
// line, $D011 bit 4 no longer changes the bad lines of the frame.
void settle_den_latch(VicState& vic, uint8_t old_control, uint8_t new_control, uint64_t cycle) {
    const Beam beam = beam_at(vic, cycle);
    const uint8_t latched =
        vic.den_latch_frame == beam.frame ? vic.den_latch : uint8_t((old_control & CONTROL_1_DEN) != 0);
    if (beam.line < DEN_LINE) {
        vic.den_latch_frame = CYCLE_NONE;
        return;
    }
    vic.den_latch = beam.line == DEN_LINE ? uint8_t(latched | ((new_control & CONTROL_1_DEN) != 0)) : latched;
    vic.den_latch_frame = beam.frame;
}

uint8_t register_value(const VicState& vic, int reg, uint64_t cycle) {
    switch (reg) {
        case REG_CONTROL_1: {
            const uint32_t line = beam_at(vic, cycle).line;
            return uint8_t((vic.registers[reg] & ~CONTROL_1_RASTER8) | ((line & 0x100) ? CONTROL_1_RASTER8 : 0));
        }
        case REG_RASTER: return uint8_t(beam_at(vic, cycle).line);
        case REG_LIGHTPEN_X:
        case REG_LIGHTPEN_Y:
        case REG_SPRITE_SPRITE_COLLISION:
        case REG_SPRITE_DATA_COLLISION: return 0;
        case REG_CONTROL_2: return vic.registers[reg] | CONTROL_2_UNUSED;
        case REG_MEMORY_POINTERS: return vic.registers[reg] | MEMORY_POINTERS_UNUSED;
        case REG_IRQ_FLAGS: return uint8_t(vic.irq_flags | IRQ_FLAGS_UNUSED | (vic.vic_irq ? IRQ_FLAGS_ANY : 0));
        case REG_IRQ_MASK: return vic.irq_mask | IRQ_MASK_UNUSED;
        default:
            if (reg >= REG_FIRST_COLOUR && reg <= REG_LAST_COLOUR) return vic.registers[reg] | COLOUR_UNUSED;
            if (reg > REG_LAST_COLOUR) return UNCONNECTED;
            return vic.registers[reg];
    }
}

// Whether a write to the register can change the interrupt output, the compare line or the bad lines.
bool steers_interrupts(int reg) {
    return reg == REG_CONTROL_1 || reg == REG_RASTER || reg == REG_IRQ_FLAGS || reg == REG_IRQ_MASK;
}

}  // namespace

void vic_reset(VicState& vic, bool ntsc) {
    vic = VicState{};
    vic.raster_compare = COMPARE_NEVER;
    vic.cycles_per_line = ntsc ? NTSC_CYCLES_PER_LINE : PAL_CYCLES_PER_LINE;
    vic.lines_per_frame = ntsc ? NTSC_LINES_PER_FRAME : PAL_LINES_PER_FRAME;
    vic.raster_offset = ntsc ? NTSC_RASTER_OFFSET : PAL_RASTER_OFFSET;
    vic.raster_irq_next = CYCLE_NONE;
    vic.den_latch_frame = CYCLE_NONE;
}

void vic_catch_up(uint64_t cycle) {
    VicState& vic = machine.vic;
    if (cycle < vic.raster_irq_next) return;
    const uint64_t match = vic.raster_irq_next;
    const uint64_t frame_len = frame_cycles(vic);
    vic.raster_irq_next += ((cycle - match) / frame_len + 1) * frame_len;
    vic.irq_flags |= IRQ_RASTER;
    update_output(vic, match);
}

uint8_t vic_read(int reg, uint64_t cycle) {
    // Before the next raster match a read changes nothing: the interrupt lines and the next
    // event are as the last access left them, so the update can be skipped.
    if (cycle < machine.vic.raster_irq_next) return register_value(machine.vic, reg, cycle);
    vic_catch_up(cycle);
    const uint8_t value = register_value(machine.vic, reg, cycle);
    irq_lines_update();
    events_recompute();
    return value;
}

void vic_write(int reg, uint8_t value, uint64_t cycle) {
    VicState& vic = machine.vic;
    // Colours, sprites and the like, written before the next raster match, change nothing
    // else (digi players write the border colour with every sample).
    if (!steers_interrupts(reg) && cycle < vic.raster_irq_next) {
        vic.registers[reg] = value;
        return;
    }
    vic_catch_up(cycle);
    const uint8_t old_value = vic.registers[reg];
    vic.registers[reg] = value;
    switch (reg) {
        case REG_CONTROL_1:
            set_compare(vic, uint16_t((vic.raster_compare & 0xFF) | ((value & CONTROL_1_RASTER8) << 1)), cycle);
            settle_den_latch(vic, old_value, value, cycle);
            badline_next(cycle);
            break;
        case REG_RASTER: set_compare(vic, uint16_t((vic.raster_compare & 0x100) | value), cycle); break;
        case REG_IRQ_FLAGS: vic.irq_flags &= uint8_t(~value & IRQ_SOURCES); break;  // writing 1 acknowledges
        case REG_IRQ_MASK: vic.irq_mask = value & IRQ_SOURCES; break;
        default: break;
    }
    update_output(vic, cycle);
    irq_lines_update();
    events_recompute();
}

void vic_preset(uint8_t d011, uint8_t d012, uint8_t d01a) {
    VicState& vic = machine.vic;
    vic.irq_mask = d01a & IRQ_SOURCES;
    vic.registers[REG_RASTER] = d012;
    vic.registers[REG_CONTROL_1] = d011;
    vic.registers[REG_IRQ_MASK] = d01a;
    vic.irq_flags = 0;
    vic.vic_irq = 0;
    vic.raster_compare = uint16_t(d012 | ((d011 & CONTROL_1_RASTER8) << 1));
    vic.raster_irq_next = next_raster_match(vic, vic.raster_compare, 0);
    badline_next(0);
    events_update(0);
}

void badline_next(uint64_t cycle) {
    if (machine.flat_memory) {
        machine.badline_start = machine.badline_end = CYCLE_NONE;
        return;
    }
    const VicState& vic = machine.vic;
    const Beam beam = beam_at(vic, cycle);
    int64_t line_start = 0;
    bool found = display_enabled(vic, beam.frame) && find_badline(vic, beam.frame_start, beam.line, cycle, line_start);
    if (!found && display_enabled(vic, beam.frame + 1))
        found = find_badline(vic, beam.frame_start + int64_t(frame_cycles(vic)), FIRST_BADLINE, cycle, line_start);
    if (!found) {
        machine.badline_start = machine.badline_end = CYCLE_NONE;
        return;
    }
    machine.badline_start = uint64_t(std::max<int64_t>(line_start + BADLINE_STALL_START, 0));
    machine.badline_end = uint64_t(line_start + BADLINE_STALL_END);
}
