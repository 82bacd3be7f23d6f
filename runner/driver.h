#pragma once
#include <cstdint>

#include "stream/tune_info.h"

// What a song run reports for the statistics line.
struct DriverOutcome {
    uint64_t end_cycle;  // written to the stream as its end
    const char* suffix;  // "" or " - JAM"
    bool init_returned;
    uint64_t play_calls;
    uint64_t final_cycle;  // the CPU's cycle counter after the run
    int64_t cpu_start_us;  // processor time at the start of the set-up
};

// Sets the machine up as a player leaves it for the song, calls init, serves the interrupts
// for play until end_cycle (or a jam) and ends the stream.
DriverOutcome run_song(const TuneHeader& header, const RunSettings& settings, uint64_t end_cycle);
// The system's IRQ handler would run: the ROM's vector at $FFFE is in the memory map and the RAM
// vector at $0314 points to the KERNAL's default handler. The driver then calls play itself.
bool system_irq_handler_in_place();
// Processor time used by the process, in microseconds.
int64_t cpu_time_us();
// $01 value that shows RAM under the address.
uint8_t bank_for_address(uint16_t address);
// Advances the CPU's cycle counter by one per character; "R" cycles wait out the VIC's read stall.
void charge_cycles(const char* pattern);
