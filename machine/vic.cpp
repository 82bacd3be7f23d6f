#include "machine/memory.h"

// Placeholder until the VIC model lands.
void vic_reset(VicState&, bool) {}
void vic_catch_up(uint64_t) {}
uint8_t vic_read(int, uint64_t) { return 0; }
void vic_write(int, uint8_t, uint64_t) {}
void vic_preset(uint8_t, uint8_t, uint8_t) {}
void badline_next(uint64_t) {}
