#include "machine/memory.h"

// Placeholder until the memory map lands.
Machine machine;

void machine_reset(bool, bool) {}
void rebuild_page_tables() {}
uint8_t port_read(uint8_t) { return 0; }
void port_write(uint8_t, uint8_t) {}
uint8_t bus_read(uint16_t, uint64_t) { return 0; }
void bus_write(uint16_t, uint8_t, uint64_t) {}
