#include "machine/memory.h"

// Placeholder until the CIA model lands.
void cia_reset(CiaState&) {}
void cia_catch_up(CiaState&, uint64_t) {}
uint64_t cia_next_event(const CiaState&) { return CYCLE_NONE; }
uint8_t cia_read(CiaState&, int, uint64_t) { return 0; }
void cia_write(CiaState&, int, uint8_t, uint64_t) {}
void cia_control_write(CiaState&, int, uint8_t, uint64_t) {}
void cia_preset(CiaState&, uint16_t, bool, uint8_t) {}
void events_update(uint64_t) {}
void irq_lines_update() {}
void events_recompute() {}
