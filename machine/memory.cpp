/*
 * Builds and switches the emulated CPU's memory map, and carries the accesses that cannot go
 * straight to host memory. machine_reset builds a set of page tables for each processor port
 * configuration and copies the selected one into the active tables. Accesses to a page with a null
 * entry go through bus_read or bus_write, which pick the port, RAM, VIC, SID, colour RAM or a CIA
 * by address. A write to $00 or $01 can change the configuration, and the banked ranges are then
 * copied again. The state is all in the global `machine`, so machine_reset has to run first.
 */
#include "machine/memory.h"

#include <cstring>
#include <initializer_list>

// The page tables point into this object's own arrays, so a copy of it would still address the
// original's memory.
Machine machine;

namespace {

// Processor port: bit 0 LORAM, bit 1 HIRAM, bit 2 CHAREN.
constexpr uint8_t CONFIG_MASK = 0x07;
constexpr uint8_t LORAM_HIRAM = 0x03;
constexpr uint8_t HIRAM = 0x02;
constexpr uint8_t CHAREN = 0x04;
// Input lines 0, 1, 2 and 4 are pulled up on the board; 3, 5, 6 and 7 float low.
constexpr uint8_t PORT_PULL_UPS = 0x17;
constexpr uint8_t RESET_PORT_DDR = 0x2F;
constexpr uint8_t RESET_PORT_DATA = 0x37;

constexpr int BASIC_FIRST_PAGE = 0xA0;
constexpr int IO_FIRST_PAGE = 0xD0;
constexpr int KERNAL_FIRST_PAGE = 0xE0;
constexpr int ROM_PAGES = 0x20;
constexpr int IO_PAGES = 0x10;
constexpr uint16_t KERNAL_BASE = 0xE000;

constexpr uint8_t OPCODE_NOP = 0xEA;
constexpr uint8_t OPCODE_RTS = 0x60;

// A range of the KERNAL fetch image that runs on as NOPs into a register-restoring stub.
struct NopSlide {
    // Both bounds are inclusive, hence the +1 where the length is computed: $EA34-$EA7D is 74
    // bytes.
    uint16_t first;
    uint16_t last;
};
constexpr NopSlide KERNAL_NOP_SLIDES[] = {
    {0xEA34, 0xEA7D},  // falls into the IRQ exit at $EA7E
    {0xFE52, 0xFEBB},  // falls into the NMI exit at $FEBC
};

struct Stub {
    uint16_t address;
    uint8_t length;
    uint8_t bytes[19];
};
constexpr Stub KERNAL_STUBS[] = {
    {0xEA31, 3, {0x4C, 0x7E, 0xEA}},                                      // JMP $EA7E
    {0xEA7E, 9, {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},  // LDA $DC0D, restore, RTI
    {0xFCE2, 1, {0x02}},                                                  // reset ends in a JAM
    {0xFE43, 4, {0x78, 0x6C, 0x18, 0x03}},                                // SEI; JMP ($0318)
    {0xFE47, 11, {0x48, 0x8A, 0x48, 0x98, 0x48, 0xAD, 0x0D, 0xDD, 0x4C, 0xBC, 0xFE}},
    {0xFEBC, 6, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},  // restore, RTI
    {0xFF48,
     19,
     {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29, 0x10, 0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14,
      0x03}},                                           // IRQ entry: BRK via $0316, IRQ via $0314
    {0xFFFA, 6, {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF}},  // NMI, RESET, IRQ vectors
};
// The KERNAL jump table: 39 entries of three bytes; each starts with RTS here.
constexpr uint16_t JUMP_TABLE_FIRST = 0xFF81;
constexpr uint16_t JUMP_TABLE_LAST = 0xFFF3;
constexpr uint16_t JUMP_TABLE_STRIDE = 3;

constexpr uint16_t VIC_BASE = 0xD000;
constexpr uint16_t SID_BASE = 0xD400;
constexpr uint16_t COLOUR_BASE = 0xD800;
constexpr uint16_t CIA1_BASE = 0xDC00;
constexpr uint16_t CIA2_BASE = 0xDD00;
constexpr uint16_t EXPANSION_BASE = 0xDE00;
constexpr uint16_t IO_END = 0xE000;
constexpr uint16_t VIC_REGISTER_MASK = 0x3F;
constexpr uint16_t CIA_REGISTER_MASK = 0x0F;
constexpr uint16_t COLOUR_INDEX_MASK = 0x3FF;
constexpr uint8_t COLOUR_NIBBLE = 0x0F;  // colour RAM is 4 bits wide
constexpr int SID_SLOTS = 96;

// A line set as input counts as 1, whatever the data latch holds. With the reset values, $37 |
// ~$2F gives $F7, so the configuration is 7: BASIC, I/O and KERNAL visible.
uint8_t current_config() {
    return static_cast<uint8_t>((machine.port_data | static_cast<uint8_t>(~machine.port_ddr)) & CONFIG_MASK);
}

void build_rom_images() {
    // Data reads and opcode fetches get different filler: a jump to a KERNAL address without a
    // stub hits RTS and returns to its caller, while a data read there yields $EA. The stubs go
    // into both images, so the vectors at $FFFA read the same either way.
    std::memset(machine.kernal_data_image, OPCODE_NOP, sizeof machine.kernal_data_image);
    std::memset(machine.kernal_fetch_image, OPCODE_RTS, sizeof machine.kernal_fetch_image);
    // The slides must follow the RTS fill, which would otherwise wipe them out.
    for (const NopSlide& slide : KERNAL_NOP_SLIDES) {
        std::memset(machine.kernal_fetch_image + (slide.first - KERNAL_BASE), OPCODE_NOP,
                    slide.last - slide.first + 1u);
    }
    for (uint8_t* image : {machine.kernal_data_image, machine.kernal_fetch_image}) {
        for (const Stub& stub : KERNAL_STUBS) {
            std::memcpy(image + (stub.address - KERNAL_BASE), stub.bytes, stub.length);
        }
        for (uint32_t entry = JUMP_TABLE_FIRST; entry <= JUMP_TABLE_LAST; entry += JUMP_TABLE_STRIDE) {
            image[entry - KERNAL_BASE] = OPCODE_RTS;
        }
    }
    std::memset(machine.basic_data_image, 0x00, sizeof machine.basic_data_image);
    std::memset(machine.basic_fetch_image, OPCODE_RTS, sizeof machine.basic_fetch_image);
}

void map_pages(uint8_t** table, int first_page, int count, uint8_t* base) {
    for (int i = 0; i < count; ++i) {
        // Null is passed on unchanged to mark the slow path; no offset may be added to it.
        table[first_page + i] = base == nullptr ? nullptr : base + i * 256;
    }
}

void build_page_tables(PageTables& tables, uint8_t config) {
    map_pages(tables.read, 0, 256, machine.ram);
    map_pages(tables.write, 0, 256, machine.ram);
    // Flat memory has no port and no I/O, so even page 0 stays directly mapped and all
    // configurations come out alike.
    if (machine.flat_memory) {
        map_pages(tables.fetch, 0, 256, machine.ram);
        return;
    }
    // Page 0 holds the processor port at $00/$01, so full-address accesses there take the slow path.
    tables.read[0] = nullptr;
    tables.write[0] = nullptr;

    // The overlays replace read entries only, so a write to an address under ROM lands in the RAM
    // beneath. Configuration 6 shows KERNAL and I/O but no BASIC, 5 shows I/O alone, and 0 and 4
    // show RAM throughout.
    const bool basic_visible = (config & LORAM_HIRAM) == LORAM_HIRAM;
    const bool hiram = (config & HIRAM) != 0;
    if (basic_visible) map_pages(tables.read, BASIC_FIRST_PAGE, ROM_PAGES, machine.basic_data_image);
    if ((config & LORAM_HIRAM) != 0) {
        if (config & CHAREN) {
            map_pages(tables.read, IO_FIRST_PAGE, IO_PAGES, nullptr);
            map_pages(tables.write, IO_FIRST_PAGE, IO_PAGES, nullptr);
        } else {
            map_pages(tables.read, IO_FIRST_PAGE, IO_PAGES, machine.char_image);
        }
    }
    if (hiram) map_pages(tables.read, KERNAL_FIRST_PAGE, ROM_PAGES, machine.kernal_data_image);

    // Copied once the read table is complete, so that fetches inherit the null entries of page 0
    // and I/O; only then do the fetch images replace the ROM data images.
    std::memcpy(tables.fetch, tables.read, sizeof tables.fetch);
    if (basic_visible) map_pages(tables.fetch, BASIC_FIRST_PAGE, ROM_PAGES, machine.basic_fetch_image);
    if (hiram) map_pages(tables.fetch, KERNAL_FIRST_PAGE, ROM_PAGES, machine.kernal_fetch_image);
}

// Entries below BASIC and the write entries above I/O are the same in every configuration, so a
// switch copies only the banked ranges.
void select_page_tables() {
    const uint8_t config = current_config();
    // This relies on bank_config matching the active tables, and spares the copy when a port write
    // leaves the three banking lines as they were.
    if (config == machine.bank_config) return;
    machine.bank_config = config;
    const PageTables& tables = machine.bank_tables[config];
    constexpr size_t BANKED_READ_BYTES = (256 - BASIC_FIRST_PAGE) * sizeof(uint8_t*);
    constexpr size_t BANKED_WRITE_BYTES = IO_PAGES * sizeof(uint8_t*);
    std::memcpy(machine.read_pages + BASIC_FIRST_PAGE, tables.read + BASIC_FIRST_PAGE, BANKED_READ_BYTES);
    std::memcpy(machine.fetch_pages + BASIC_FIRST_PAGE, tables.fetch + BASIC_FIRST_PAGE, BANKED_READ_BYTES);
    std::memcpy(machine.write_pages + IO_FIRST_PAGE, tables.write + IO_FIRST_PAGE, BANKED_WRITE_BYTES);
}

}  // namespace

void machine_reset(bool ntsc, bool flat) {
    // This also clears the SID write hook and the character image, so both have to be set after a
    // reset.
    std::memset(&machine, 0, sizeof machine);

    machine.flat_memory = flat ? 1 : 0;
    machine.clock_hz = ntsc ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ;
    vic_reset(machine.vic, ntsc);

    build_rom_images();

    // Slots that no chip claims stay unmapped; chip 0 claims $D400-$D7FF.
    std::memset(machine.sid_map, 0xFF, sizeof machine.sid_map);
    // 96 slots of 32 bytes cover $D400-$DFFF. The fill gives -1 in each entry because entries are
    // single bytes, and it must precede sid_attach, which claims slots.
    static_assert(sizeof machine.sid_map == SID_SLOTS);

    machine.ram[0] = machine.port_ddr = RESET_PORT_DDR;
    machine.ram[1] = machine.port_data = RESET_PORT_DATA;
    // Needs flat_memory to be set already, as build_page_tables branches on it.
    for (uint8_t config = 0; config < BANK_CONFIGS; ++config) build_page_tables(machine.bank_tables[config], config);
    machine.bank_config = current_config();
    const PageTables& tables = machine.bank_tables[machine.bank_config];
    // Copies whole tables, since select_page_tables later refreshes only the banked ranges and
    // would leave the rest null.
    std::memcpy(machine.read_pages, tables.read, sizeof machine.read_pages);
    std::memcpy(machine.fetch_pages, tables.fetch, sizeof machine.fetch_pages);
    std::memcpy(machine.write_pages, tables.write, sizeof machine.write_pages);

    cia_reset(machine.cia1);
    cia_reset(machine.cia2);

    machine.bus_value_ttl = SID_BUS_VALUE_CYCLES_6581;
    sid_attach(0, SID_BASE);

    // CYCLE_NONE lies above every real cycle, so in flat mode no event comes due.
    machine.next_event_cycle = flat ? CYCLE_NONE : 0;
    machine.badline_start = CYCLE_NONE;
    machine.badline_end = CYCLE_NONE;
}

uint8_t port_read(uint8_t address) {
    if (machine.flat_memory) return machine.ram[address];
    if (address == 0) return machine.port_ddr;
    // Output bits return the latch, input bits the board's pull-ups. After reset that is $27 | $10
    // = $37.
    return static_cast<uint8_t>((machine.port_ddr & machine.port_data) |
                                (static_cast<uint8_t>(~machine.port_ddr) & PORT_PULL_UPS));
}

void port_write(uint8_t address, uint8_t value) {
    machine.ram[address] = value;
    if (machine.flat_memory) return;
    if (address == 0) {
        machine.port_ddr = value;
    } else {
        machine.port_data = value;
    }
    // Needed after a direction write too, because turning a line into an input raises it.
    select_page_tables();
}

// Does not look at the configuration: $D000-$DFFF always means the chips here, and ROM addresses
// give the RAM beneath. Visible ROM therefore has to be read through the page tables. The
// ascending tests let each range check only its upper end.
uint8_t bus_read(uint16_t address, uint64_t cycle) {
    if (address < 2) return port_read(static_cast<uint8_t>(address));
    if (address < VIC_BASE || address >= IO_END) return machine.ram[address];
    // The mask folds the mirrors onto one register set: $D060 reads register $20.
    if (address < SID_BASE) return vic_read(address & VIC_REGISTER_MASK, cycle);
    if (address < COLOUR_BASE) return sid_read(address, cycle);
    if (address < CIA1_BASE) return machine.colour_ram[address & COLOUR_INDEX_MASK] & COLOUR_NIBBLE;
    if (address < CIA2_BASE) return cia_read(machine.cia1, address & CIA_REGISTER_MASK, cycle);
    if (address < EXPANSION_BASE) return cia_read(machine.cia2, address & CIA_REGISTER_MASK, cycle);
    // The expansion area can hold further SIDs; with none attached at the address, sid_read
    // returns $FF.
    return sid_read(address, cycle);
}

void bus_write(uint16_t address, uint8_t value, uint64_t cycle) {
    if (address < 0x100) {
        if (address < 2) {
            port_write(static_cast<uint8_t>(address), value);
        } else {
            machine.ram[address] = value;
        }
        return;
    }
    if (address < VIC_BASE || address >= IO_END) {
        machine.ram[address] = value;
    } else if (address < SID_BASE) {
        vic_write(address & VIC_REGISTER_MASK, value, cycle);
    } else if (address < COLOUR_BASE) {
        sid_write(address, value, cycle);
    } else if (address < CIA1_BASE) {
        // Only the low nibble is stored, and $D800-$DBFF maps to indices 0-$3FF.
        machine.colour_ram[address & COLOUR_INDEX_MASK] = value & COLOUR_NIBBLE;
    } else if (address < CIA2_BASE) {
        cia_write(machine.cia1, address & CIA_REGISTER_MASK, value, cycle);
    } else if (address < EXPANSION_BASE) {
        cia_write(machine.cia2, address & CIA_REGISTER_MASK, value, cycle);
    } else {
        sid_write(address, value, cycle);
    }
}
