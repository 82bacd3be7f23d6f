#pragma once

// The SJE stream format, shared by its writer (the tune runner) and its reader (the renderer):
// the magic "SJE1", a 16-bit little-endian header length and the header text, then events of a
// LEB128 cycle delta, a control byte (chip << 5 | register) and a value, closed by an end marker.
// How either side buffers, reads or renders the stream is left to it.

#include <cstdint>

#include "c64/sid_chip.h"

constexpr unsigned char SJE_MAGIC[4] = {'S', 'J', 'E', '1'};
constexpr uint32_t SJE_MAX_HEADER = 2047;

// The control byte: bits 5-6 the chip, bits 0-4 the register; bit 7 carries nothing.
constexpr int SJE_CHIP_SHIFT = 5;
constexpr unsigned SJE_CHIP_MASK = 0x03;
constexpr unsigned SJE_REGISTER_MASK = 0x1F;
// A tune drives at most three SID chips.
constexpr int SJE_MAX_CHIPS = 3;
// Events carry the chip's writable registers, $00-$18.
constexpr int SJE_REGISTERS = SID_WRITABLE_REGISTERS;
// Chip 3, register 31: no event can carry it.
constexpr uint8_t SJE_END_MARKER = 0x7F;
// The longest binary event: a 64-bit delta in LEB128 (10 bytes), the control and the value byte.
constexpr uint32_t SJE_MAX_EVENT_BYTES = 12;

constexpr uint8_t sje_control(int chip, int reg) { return static_cast<uint8_t>((chip << SJE_CHIP_SHIFT) | reg); }
