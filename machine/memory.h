#pragma once
#include <cstdint>

#include "cia.h"
#include "cycles.h"
#include "sid.h"
#include "vic.h"

constexpr int BANK_CONFIGS = 8;  // the processor port's LORAM, HIRAM and CHAREN lines

// The CPU's view of memory in one configuration, per 256-byte page: host bytes used directly,
// or nullptr for the slow path.
struct PageTables {
    uint8_t* read[256];
    uint8_t* fetch[256];
    uint8_t* write[256];
};

// All emulated hardware state; the program has exactly one instance, `machine`.
struct Machine {
    uint8_t ram[65536];
    uint8_t kernal_data_image[8192];
    uint8_t kernal_fetch_image[8192];
    uint8_t basic_data_image[8192];
    uint8_t basic_fetch_image[8192];
    uint8_t char_image[4096];
    uint8_t colour_ram[1024];
    // The active configuration's tables, per 256-byte page: host bytes used directly, or nullptr
    // for the slow path. At fixed addresses, so that the CPU's accesses index them directly.
    uint8_t* read_pages[256];
    uint8_t* fetch_pages[256];
    uint8_t* write_pages[256];
    uint8_t port_ddr;
    uint8_t port_data;
    uint8_t bank_config;  // 0-7, the configuration the active tables show
    CiaState cia1;
    CiaState cia2;
    VicState vic;
    SidState sid[3];
    int32_t sid_count;
    uint32_t bus_value_ttl;
    uint64_t osc3_env3_reads;
    int8_t sid_map[96];  // SID index per 32-byte slot of $D400-$DFFF, -1 for none
    uint32_t clock_hz;
    uint64_t next_event_cycle;
    uint64_t badline_start;
    uint64_t badline_end;
    uint8_t irq_line;
    uint8_t nmi_line_prev;
    uint8_t nmi_pending;
    uint64_t irq_since;
    uint64_t nmi_since;
    uint32_t flat_memory;
    SidWriteHook sid_write_hook;
    // Every configuration's tables, built once at reset: a switch of the port copies only the
    // entries that differ between configurations, as digi players switch thousands of times a second.
    PageTables bank_tables[BANK_CONFIGS];
};

extern Machine machine;

void machine_reset(bool ntsc, bool flat);
uint8_t port_read(uint8_t address);
void port_write(uint8_t address, uint8_t value);
uint8_t bus_read(uint16_t address, uint64_t cycle);
void bus_write(uint16_t address, uint8_t value, uint64_t cycle);
