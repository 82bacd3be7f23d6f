#include "machine/memory.h"

// Placeholder until the SID capture lands.
void sid_attach(int, uint16_t) {}
uint8_t sid_read(uint16_t, uint64_t) { return 0xFF; }
void sid_write(uint16_t, uint8_t, uint64_t) {}
