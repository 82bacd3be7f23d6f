/*
 * Checks how the machine's memory map turns the processor port and the reset mode into page
 * tables, and what the CPU then sees at an address. Reads, opcode fetches and writes have a table
 * each, with one entry per 256-byte page; a null entry sends the access to bus_read or bus_write.
 * The small access helpers follow that same path, so the tests cover tables and bus together. All
 * of them share the global machine, which is why each test resets it before use.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "machine/memory.h"

namespace {

// Passed where the result under test does not depend on the time of the access.
constexpr uint64_t ANY_CYCLE = 0;

// What the CPU would see at one address: the data read through the page tables (or the bus
// when the entry is none), and the opcode fetch likewise.
uint8_t data_read(uint16_t address) {
    const uint8_t* page = machine.read_pages[address >> 8];
    return page != nullptr ? page[address & 0xFF] : bus_read(address, ANY_CYCLE);
}
// Fetches have their own table because a ROM filler byte can differ between data and opcode, for
// example $EA against $60 at $E000.
uint8_t fetch_read(uint16_t address) {
    const uint8_t* page = machine.fetch_pages[address >> 8];
    return page != nullptr ? page[address & 0xFF] : bus_read(address, ANY_CYCLE);
}
void cpu_write(uint16_t address, uint8_t value) {
    uint8_t* page = machine.write_pages[address >> 8];
    if (page != nullptr) {
        page[address & 0xFF] = value;
    } else {
        bus_write(address, value, ANY_CYCLE);
    }
}

enum Source { RAM, ROM, IO, CHAR };

// Classifies a table entry by where it points. RAM requires the page's own offset, so an entry
// that points at a wrong RAM page is reported as ROM and fails the comparison. Null counts as IO,
// and whatever matches no other test counts as ROM.
Source source_of(uint8_t* const* pages, int page) {
    const uint8_t* entry = pages[page];
    if (entry == nullptr) return IO;
    if (entry == machine.ram + page * 256) return RAM;
    if (entry >= machine.char_image && entry < machine.char_image + sizeof machine.char_image) return CHAR;
    return ROM;
}

TEST(MemoryMap, EightConfigurationsMapTheBanks) {
    struct Case {
        uint8_t config;
        Source basic, io_read, io_write, kernal;
    };
    // Reads and writes differ: under BASIC, KERNAL and the character image the write entry stays
    // RAM, and I/O is the one bank that also takes the writes. Configurations 0 and 4 are both all
    // RAM.
    const Case cases[] = {
        {0, RAM, RAM, RAM, RAM}, {1, RAM, CHAR, RAM, RAM}, {2, RAM, CHAR, RAM, ROM}, {3, ROM, CHAR, RAM, ROM},
        {4, RAM, RAM, RAM, RAM}, {5, RAM, IO, IO, RAM},    {6, RAM, IO, IO, ROM},    {7, ROM, IO, IO, ROM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "configuration " << int(c.config));
        machine_reset(false, false);
        port_write(1, c.config);
        EXPECT_EQ(machine.bank_config, c.config);
        for (int page = 0xA0; page < 0xC0; ++page) {
            EXPECT_EQ(source_of(machine.read_pages, page), c.basic);
            EXPECT_EQ(source_of(machine.write_pages, page), RAM);
        }
        for (int page = 0xD0; page < 0xE0; ++page) {
            EXPECT_EQ(source_of(machine.read_pages, page), c.io_read);
            EXPECT_EQ(source_of(machine.write_pages, page), c.io_write);
        }
        for (int page = 0xE0; page < 0x100; ++page) {
            EXPECT_EQ(source_of(machine.read_pages, page), c.kernal);
            EXPECT_EQ(source_of(machine.write_pages, page), RAM);
        }
        for (int page = 0x01; page < 0xA0; ++page) EXPECT_EQ(source_of(machine.read_pages, page), RAM);
        // Page 0 always takes the slow path because of the port.
        EXPECT_EQ(machine.read_pages[0], nullptr);
        EXPECT_EQ(machine.write_pages[0], nullptr);
        for (int page = 1; page < 0x100; ++page) {
            // The BASIC and KERNAL ranges are left out because their ROM may use a separate table
            // page for fetches.
            if ((page >= 0xA0 && page < 0xC0) || page >= 0xE0) continue;
            EXPECT_EQ(machine.fetch_pages[page], machine.read_pages[page]);
        }
    }
}

// Gives the reset test a hook that is not null, so that its removal can be seen.
void ignore_write(uint64_t, int, int, uint8_t) {}

TEST(MemoryMap, ResetLeavesConfigurationSevenAndPortValues) {
    machine_reset(false, false);
    // What a previous run leaves behind is cleared.
    machine.sid_write_hook = ignore_write;
    machine.ram[0x1234] = 0x56;
    port_write(1, 0x30);
    machine_reset(false, false);
    EXPECT_EQ(machine.sid_write_hook, nullptr);
    EXPECT_EQ(machine.ram[0x1234], 0x00);
    EXPECT_EQ(machine.bank_config, 7);
    EXPECT_EQ(machine.ram[0], 0x2F);
    EXPECT_EQ(machine.ram[1], 0x37);
    EXPECT_EQ(port_read(0), 0x2F);
    EXPECT_EQ(port_read(1), 0x37);
    EXPECT_EQ(machine.clock_hz, PAL_CLOCK_HZ);
    EXPECT_EQ(machine.next_event_cycle, 0u);
    EXPECT_EQ(machine.badline_start, CYCLE_NONE);
    EXPECT_EQ(machine.badline_end, CYCLE_NONE);
    EXPECT_EQ(machine.bus_value_ttl, SID_BUS_VALUE_CYCLES_6581);
    for (int slot = 32; slot < 96; ++slot) EXPECT_EQ(machine.sid_map[slot], -1) << slot;
    // The first argument selects the NTSC clock, the second flat memory. With both set, no event
    // is scheduled.
    machine_reset(true, true);
    EXPECT_EQ(machine.clock_hz, NTSC_CLOCK_HZ);
    EXPECT_EQ(machine.next_event_cycle, CYCLE_NONE);
}

TEST(ProcessorPort, ConfigurationFollowsDirectionAndData) {
    struct Case {
        uint8_t ddr, data;
        uint8_t config, read_back;
    };
    // An output line gives its data bit and an input line among 0 to 2 reads 1, so the
    // configuration is (data | ~ddr) & 7. The read-back is (data & ddr) | (~ddr & $17). For ddr
    // $01 and data $00 that makes $FE & 7 = 6 and $FE & $17 = $16.
    const Case cases[] = {
        {0x2F, 0x30, 0, 0x30},                         // all banks RAM
        {0x2F, 0x35, 5, 0x35},                         // I/O, no KERNAL
        {0x00, 0x30, 7, 0x17},                         // all lines input: pull-ups give 7, lines 3, 5-7 read low
        {0xFF, 0xFF, 7, 0xFF}, {0x07, 0xF8, 0, 0x10},  // output lines read the latch, input line 4 is pulled up
        {0x01, 0x00, 6, 0x16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ddr $" << std::hex << int(c.ddr) << " data $" << int(c.data));
        machine_reset(false, false);
        port_write(0, c.ddr);
        port_write(1, c.data);
        EXPECT_EQ(machine.bank_config, c.config);
        EXPECT_EQ(port_read(1), c.read_back);
        EXPECT_EQ(port_read(0), c.ddr);
        EXPECT_EQ(bus_read(0x0001, ANY_CYCLE), c.read_back);
        // The RAM beneath the port keeps the raw written bytes, not the value the port reads back.
        EXPECT_EQ(machine.ram[0], c.ddr);
        EXPECT_EQ(machine.ram[1], c.data);
    }
}

TEST(ProcessorPort, SwitchingTouchesOnlyTheBankedPages) {
    machine_reset(false, false);
    // Null is not what the tables hold here in configuration 7, so a marker that survives proves
    // the entry was not rewritten.
    machine.read_pages[0x50] = nullptr;  // markers that a rebuild of the tables would overwrite
    machine.read_pages[0xA0] = nullptr;
    port_write(1, 0x77);  // bits above 2 differ, configuration stays 7
    EXPECT_EQ(machine.read_pages[0xA0], nullptr);
    // Configuration 6 switches BASIC off, so page $A0 must now be rewritten to RAM, while page $50
    // lies outside the banked ranges and keeps its marker.
    port_write(1, 0x36);
    EXPECT_EQ(machine.read_pages[0xA0], machine.ram + 0xA000);
    EXPECT_EQ(machine.read_pages[0x50], nullptr);
}

// Every switch from one configuration to another leaves the tables as a reset into the second does.
TEST(ProcessorPort, EverySwitchMatchesAFreshConfiguration) {
    struct Tables {
        uint8_t* read[256];
        uint8_t* fetch[256];
        uint8_t* write[256];
    };
    // Copies the live tables, since the next switch changes them in place. Comparing the raw
    // pointer bytes is enough: equal entries must point at the same page.
    auto active = [] {
        Tables t;
        std::memcpy(t.read, machine.read_pages, sizeof t.read);
        std::memcpy(t.fetch, machine.fetch_pages, sizeof t.fetch);
        std::memcpy(t.write, machine.write_pages, sizeof t.write);
        return t;
    };
    for (uint8_t to = 0; to < BANK_CONFIGS; ++to) {
        machine_reset(false, false);
        port_write(1, to);
        // Reset itself selects configuration 7, so for `to` = 7 these are the tables just as reset
        // builds them.
        const Tables fresh = active();
        for (uint8_t from = 0; from < BANK_CONFIGS; ++from) {
            SCOPED_TRACE(testing::Message() << "from " << int(from) << " to " << int(to));
            // A new reset for each pair keeps leftovers of the previous pair from hiding a page
            // that this switch fails to update.
            machine_reset(false, false);
            port_write(1, from);
            port_write(1, to);
            const Tables switched = active();
            EXPECT_EQ(std::memcmp(switched.read, fresh.read, sizeof fresh.read), 0);
            EXPECT_EQ(std::memcmp(switched.fetch, fresh.fetch, sizeof fresh.fetch), 0);
            EXPECT_EQ(std::memcmp(switched.write, fresh.write, sizeof fresh.write), 0);
        }
    }
}

TEST(ProcessorPort, FlatModeHasNoPort) {
    machine_reset(false, true);
    port_write(1, 0x30);
    // The write went to RAM address 1, so the port latch keeps its reset value and reads of 0 and
    // 1 return plain RAM.
    EXPECT_EQ(machine.port_data, 0x37);
    EXPECT_EQ(port_read(1), 0x30);
    machine.ram[0] = 0x12;
    EXPECT_EQ(port_read(0), 0x12);
    for (int page = 0; page < 256; ++page) {
        EXPECT_EQ(machine.read_pages[page], machine.ram + page * 256);
        EXPECT_EQ(machine.fetch_pages[page], machine.ram + page * 256);
        EXPECT_EQ(machine.write_pages[page], machine.ram + page * 256);
    }
}

TEST(RomImages, StubsAndFillerBytes) {
    machine_reset(false, false);
    struct Case {
        uint16_t address;
        uint8_t data, fetch;
    };
    // Stub bytes are the same for data and fetch. Filler reads as $EA in the KERNAL and $00 in
    // BASIC but is fetched as $60, an RTS, so a call into an address without a stub returns at
    // once. Many cases sit on the edges of a stub: $EA86 is still the RTI, $EA87 already filler.
    // The vectors at the end point to $FE43, $FCE2 and $FF48, and $FCE2 holds the jam opcode $02.
    const Case cases[] = {
        {0xE000, 0xEA, 0x60}, {0xEA31, 0x4C, 0x4C}, {0xEA33, 0xEA, 0xEA}, {0xEA34, 0xEA, 0xEA}, {0xEA7D, 0xEA, 0xEA},
        {0xEA7E, 0xAD, 0xAD}, {0xEA86, 0x40, 0x40}, {0xEA87, 0xEA, 0x60}, {0xFCE2, 0x02, 0x02}, {0xFE43, 0x78, 0x78},
        {0xFE46, 0x03, 0x03}, {0xFE51, 0xFE, 0xFE}, {0xFE52, 0xEA, 0xEA}, {0xFEBB, 0xEA, 0xEA}, {0xFEC1, 0x40, 0x40},
        {0xFEC2, 0xEA, 0x60}, {0xFF48, 0x48, 0x48}, {0xFF5A, 0x03, 0x03}, {0xFF5B, 0xEA, 0x60}, {0xFF81, 0x60, 0x60},
        {0xFFD2, 0x60, 0x60}, {0xFFD3, 0xEA, 0x60}, {0xFFF3, 0x60, 0x60}, {0xFFF6, 0xEA, 0x60}, {0xFFFA, 0x43, 0x43},
        {0xFFFB, 0xFE, 0xFE}, {0xFFFC, 0xE2, 0xE2}, {0xFFFD, 0xFC, 0xFC}, {0xFFFE, 0x48, 0x48}, {0xFFFF, 0xFF, 0xFF},
        {0xA000, 0x00, 0x60}, {0xBFFF, 0x00, 0x60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
        EXPECT_EQ(data_read(c.address), c.data);
        EXPECT_EQ(fetch_read(c.address), c.fetch);
    }
    // The jump table: an RTS at the first byte of each of its 39 entries.
    int entries = 0;
    // From $FF81 to $FFF3 in steps of 3 is 114 / 3 + 1 = 39 entries.
    for (int address = 0xFF81; address <= 0xFFF3; address += 3) {
        EXPECT_EQ(data_read(static_cast<uint16_t>(address)), 0x60);
        ++entries;
    }
    EXPECT_EQ(entries, 39);
}

TEST(MemoryMap, WritesUnderRomAndCharacterImageReachRam) {
    machine_reset(false, false);
    cpu_write(0xE000, 0x42);
    cpu_write(0xA000, 0x43);
    EXPECT_EQ(data_read(0xE000), 0xEA);
    EXPECT_EQ(data_read(0xA000), 0x00);
    // Configuration 5 takes both ROMs away and reveals the bytes written beneath them.
    port_write(1, 0x35);
    EXPECT_EQ(data_read(0xE000), 0x42);
    EXPECT_EQ(data_read(0xA000), 0x43);

    port_write(1, 0x31);  // configuration 1: character image
    cpu_write(0xD000, 0x44);
    EXPECT_EQ(data_read(0xD000), 0x00);
    // Configuration 0 removes the character image, which had read as 0 above, and shows that the
    // write went to the RAM below.
    port_write(1, 0x30);
    EXPECT_EQ(data_read(0xD000), 0x44);
}

TEST(MemoryMap, IrqVectorFollowsTheKernalBank) {
    machine_reset(false, false);
    machine.ram[0xFFFE] = 0x11;
    machine.ram[0xFFFF] = 0x22;
    EXPECT_EQ(data_read(0xFFFE), 0x48);
    EXPECT_EQ(data_read(0xFFFF), 0xFF);
    // With the KERNAL switched out, the vector comes from RAM, so a program that does this must
    // supply its own.
    port_write(1, 0x35);
    EXPECT_EQ(data_read(0xFFFE), 0x11);
    EXPECT_EQ(data_read(0xFFFF), 0x22);
}

TEST(Bus, ColourRamKeepsFourBits) {
    machine_reset(false, false);
    cpu_write(0xD800, 0xFF);
    cpu_write(0xDBFF, 0x5A);
    EXPECT_EQ(data_read(0xD800), 0x0F);
    EXPECT_EQ(data_read(0xDBFF), 0x0A);
    // Set directly, past the masking on writes, to prove that the read masks as well.
    machine.colour_ram[1] = 0xF3;  // upper bits never reach the data bus
    EXPECT_EQ(bus_read(0xD801, ANY_CYCLE), 0x03);
    EXPECT_EQ(machine.ram[0xD800], 0x00);  // I/O writes never reach the RAM beneath
}

TEST(Bus, PageZeroByFullAddressGoesThroughThePort) {
    machine_reset(false, false);
    cpu_write(0x0001, 0x35);
    EXPECT_EQ(machine.bank_config, 5);
    // Shares the null page entry with the port, so the bus must tell addresses 0 and 1 from the
    // rest of page 0 and pass the rest on to RAM.
    cpu_write(0x0080, 0x99);
    EXPECT_EQ(machine.ram[0x80], 0x99);
    EXPECT_EQ(data_read(0x0080), 0x99);
    EXPECT_EQ(data_read(0x0000), 0x2F);
}

TEST(Bus, FlatModeIsPlainRam) {
    machine_reset(false, true);
    // These addresses are the port, I/O, colour RAM, KERNAL and vector places that get special
    // treatment outside flat mode.
    for (uint16_t address : {0x0000, 0x0001, 0xD000, 0xD800, 0xDC0D, 0xE000, 0xFFFF}) {
        cpu_write(address, 0xA5);
        EXPECT_EQ(data_read(address), 0xA5) << std::hex << address;
        EXPECT_EQ(machine.ram[address], 0xA5);
    }
}

}  // namespace
