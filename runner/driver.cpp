#include "runner/driver.h"

#include <cstring>
#include <ctime>
#include <iterator>

#include "machine/cpu.h"
#include "machine/memory.h"
#include "runner/loader.h"
#include "stream/writer.h"

namespace {

// The system's interrupt handler entry, as the driver charges it instead of running it: the
// 7-cycle interrupt sequence, three register pushes with their transfers, the jump through the
// RAM vector and the saving of $01, the setting of $01, loading A and calling play.
constexpr const char* IRQ_ENTRY_PATTERN = "RRWWWRRRRWRRRRWRRRRWRRRRRRRRRRWRRRRRRWRRRRRWWR";
// Its exit: restoring $01, acknowledging $D019 (read-modify-write), reading $DC0D, pulling Y, X, A and RTI.
constexpr const char* IRQ_EXIT_PATTERN = "RRRRRRWRRRRWWRRRRRRRRRRRRRRRRRRRRRRRRRR";

constexpr int MAX_OPEN_CALLS = 16;
constexpr uint16_t RETURN_ADDRESS = 0xFFFE;  // RTS continues at $FFFF, the return trap
constexpr uint16_t RETURN_TRAP_PC = RETURN_ADDRESS + 1;
constexpr uint16_t CIA1_TIMER_PAL = 0x4025;
constexpr uint16_t CIA1_TIMER_NTSC = 0x4295;
// Timer A has run this far by the time a player hands over to init.
constexpr uint16_t CIA1_ELAPSED_RSID = 39;
constexpr uint16_t CIA1_ELAPSED_PSID = 36;

// $01 values that a player sets for a call at an address: ROMs and I/O visible, BASIC out, RAM
// everywhere (for code under I/O), I/O with both ROMs out.
constexpr uint8_t BANK_ALL_ROMS = 0x37;
constexpr uint8_t BANK_NO_BASIC = 0x36;
constexpr uint8_t BANK_ALL_RAM = 0x34;
constexpr uint8_t BANK_IO_ONLY = 0x35;
constexpr uint16_t BASIC_ROM_START = 0xA000;
constexpr uint16_t IO_START = 0xD000;
constexpr uint16_t KERNAL_ROM_START = 0xE000;

// The processor port after a reset.
constexpr uint8_t POWER_ON_PORT_DDR = 0x2F;
constexpr uint8_t POWER_ON_PORT_DATA = 0x37;
// Power-on RAM: alternating bytes of $00 and $FF in pairs, inverted in every other 16 KB; the
// first KB is cleared by the KERNAL.
constexpr uint32_t POWER_ON_PATTERN_SHIFT = 1;
constexpr uint32_t POWER_ON_INVERTED_BIT = 0x4000;
constexpr size_t CLEARED_LOW_RAM = 0x400;
constexpr uint16_t BASIC_VECTOR_TABLE = 0x0300;
constexpr uint16_t KERNAL_VECTOR_TABLE = 0x0314;
constexpr uint16_t PAL_FLAG = 0x02A6;  // the KERNAL's note of the video standard: 1 for PAL

// The clock field of the tune's header.
enum ClockField { CLOCK_FIELD_UNKNOWN = 0, CLOCK_FIELD_PAL = 1, CLOCK_FIELD_NTSC = 2, CLOCK_FIELD_BOTH = 3 };

constexpr uint16_t STACK_BASE = 0x0100;
constexpr uint8_t INIT_STACK_POINTER = 0xFD;  // below the return address at $01FE/$01FF
constexpr uint8_t INIT_RETURN_SP = 0xFF;      // S once init's final RTS has pulled it
constexpr uint16_t VIC_IRQ_FLAGS = 0xD019;
constexpr uint16_t CIA1_ICR = 0xDC0D;

// Registers as a player leaves them for init.
constexpr uint8_t RSID_INIT_X = 1;
constexpr uint8_t RSID_INIT_Y_MATCHING_CLOCK = 0x37;
constexpr uint8_t RSID_INIT_STATUS = 0x20;  // I clear
constexpr uint8_t PSID_INIT_STATUS = 0x24;  // I set
constexpr uint8_t PSID_INIT_X_CIA = 1;
constexpr uint8_t PSID_INIT_X_PLAY = 0xA8;
constexpr uint8_t PSID_INIT_X_NO_PLAY = 0x1B;

// VIC control register 1, raster compare and raster IRQ enable as a player leaves them: the
// running system's for a real-clock RSID, the reset values otherwise.
constexpr uint8_t VIC_CONTROL_RUNNING = 0x9B;
constexpr uint8_t VIC_RASTER_RUNNING = 0x37;
constexpr uint8_t VIC_CONTROL_RESET = 0x1B;
constexpr uint8_t VIC_RASTER_RESET = 0x00;
constexpr uint16_t CIA2_TIMER_IDLE = 0xFFFF;

constexpr uint16_t BASIC_VECTORS[] = {0xE38B, 0xA483, 0xA57C, 0xA71A, 0xA7E4, 0xAE86};
constexpr uint16_t KERNAL_VECTORS[] = {0xEA31, 0xFE66, 0xFE47, 0xF34A, 0xF291, 0xF20E, 0xF250, 0xF333,
                                       0xF157, 0xF1CA, 0xF6ED, 0xF13E, 0xF32F, 0xFE66, 0xF4A5, 0xF5ED};

// BASIC and screen editor state of a freshly started machine, for RSID tunes.
struct RamPreset {
    uint16_t address;
    uint8_t count;
    uint8_t bytes[8];
    bool fill = false;  // count copies of bytes[0]
};
constexpr RamPreset RSID_STATE[] = {
    {0x0003, 4, {0xAA, 0xB1, 0x91, 0xB3}},
    {0x0016, 2, {0x19, 0x16}},
    {0x002B, 8, {0x01, 0x08, 0x03, 0x08, 0x03, 0x08, 0x03, 0x08}},
    {0x0033, 2, {0x00, 0xA0}},
    {0x0037, 2, {0x00, 0xA0}},
    {0x0053, 2, {0x03, 0x4C}},
    {0x0091, 1, {0xFF}},
    {0x009A, 1, {0x03}},
    {0x00B2, 2, {0x3C, 0x03}},
    {0x00C5, 1, {0x01}},
    {0x00C8, 3, {0x03, 0x03, 0x03}},
    {0x00CB, 2, {0x01, 0x01}},
    {0x00CE, 1, {0x20}},
    {0x00D1, 2, {0x18, 0x05}},
    {0x00D5, 2, {0x27, 0x07}},
    {0x00D7, 1, {0x0D}},
    {0x00D9, 7, {0x84}, true},
    {0x00E0, 6, {0x85}, true},
    {0x00E6, 7, {0x86}, true},
    {0x00ED, 6, {0x87}, true},
    {0x00F3, 2, {0x18, 0xD9}},
    {0x00F5, 2, {0x81, 0xEB}},
    {0x0282, 1, {0x08}},
    {0x0284, 1, {0xA0}},
    {0x0286, 1, {0x0E}},
    {0x0288, 2, {0x04, 0x0A}},
    {0x028B, 2, {0x04, 0x10}},
    {0x028F, 2, {0x48, 0xEB}},
    {0x0310, 3, {0x4C, 0x48, 0xB2}},
};

// The default system IRQ path: the ROM's vector at $FFFE enters the KERNAL at $FF48, which jumps
// through the IRQ vector that heads the RAM vector table, set to the default handler.
constexpr uint16_t SYSTEM_IRQ_ENTRY = 0xFF48;
constexpr uint16_t IRQ_RAM_VECTOR = KERNAL_VECTOR_TABLE;
constexpr uint16_t DEFAULT_IRQ_HANDLER = KERNAL_VECTORS[0];

// The driver's calls into the tune that have not returned yet: init, and play calls from
// interrupts (which can nest inside init). Each final RTS lands on the return trap; the stack
// pointer tells which call it ends. The bottom call is init until init has returned; every other
// is a play call.
struct OpenCalls {
    int32_t depth;
    uint8_t sp[MAX_OPEN_CALLS];  // S once the call's RTS has pulled its return address
    bool serve_irqs;             // a PSID with a play address: the driver stands in for the system's handler
};

// Run driver state; `init_return_cycle` stays all ones until init returns.
OpenCalls calls;
uint8_t play_bank;
uint64_t init_return_cycle = CYCLE_NONE;
uint64_t play_calls;

void put_words(uint16_t address, const uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        machine.ram[address + 2 * i] = static_cast<uint8_t>(words[i]);
        machine.ram[address + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

void fill_power_on_ram(bool ntsc, bool rsid) {
    for (uint32_t a = 0; a < 65536; ++a) {
        uint32_t bits = (a >> POWER_ON_PATTERN_SHIFT) & 3;
        uint8_t b = (bits == 1 || bits == 2) ? 0xFF : 0x00;
        machine.ram[a] = (a & POWER_ON_INVERTED_BIT) ? static_cast<uint8_t>(~b) : b;
    }
    std::memset(machine.ram, 0, CLEARED_LOW_RAM);
    machine.ram[0x00] = POWER_ON_PORT_DDR;
    machine.ram[0x01] = POWER_ON_PORT_DATA;
    put_words(BASIC_VECTOR_TABLE, BASIC_VECTORS, std::size(BASIC_VECTORS));
    put_words(KERNAL_VECTOR_TABLE, KERNAL_VECTORS, std::size(KERNAL_VECTORS));
    machine.ram[PAL_FLAG] = ntsc ? 0 : 1;
    if (!rsid) return;
    for (const RamPreset& preset : RSID_STATE) {
        for (int i = 0; i < preset.count; ++i) {
            machine.ram[preset.address + i] = preset.bytes[preset.fill ? 0 : i];
        }
    }
}

bool clock_matches(const TuneHeader& header, bool ntsc) {
    int field = tune_clock(header);
    return field == CLOCK_FIELD_UNKNOWN || field == CLOCK_FIELD_BOTH || (field == CLOCK_FIELD_PAL && !ntsc) ||
           (field == CLOCK_FIELD_NTSC && ntsc);
}

void push(uint8_t value) {
    machine.ram[STACK_BASE + cpu.s] = value;
    --cpu.s;
}

uint8_t pull() {
    ++cpu.s;
    return machine.ram[STACK_BASE + cpu.s];
}

void acknowledge_interrupts() {
    uint64_t now = cpu.cycle;
    uint8_t flags = bus_read(VIC_IRQ_FLAGS, now);
    bus_write(VIC_IRQ_FLAGS, flags, now);
    bus_read(CIA1_ICR, now);
}

// At the return trap: the end of the innermost open call, or, once init has returned, waiting for
// the next interrupt.
TrapAction at_return_trap() {
    if (calls.depth >= 1 && cpu.s == calls.sp[calls.depth - 1]) return TRAP_RETURN;
    return init_return_cycle != CYCLE_NONE ? TRAP_IDLE : TRAP_RUN;
}

bool serves_irq() { return calls.serve_irqs && system_irq_handler_in_place(); }

void set_up(const TuneHeader& header, const RunSettings& settings, int song) {
    machine_reset(settings.ntsc, false);
    machine.bus_value_ttl = settings.model_8580 ? SID_BUS_VALUE_CYCLES_8580 : SID_BUS_VALUE_CYCLES_6581;
    for (int i = 1; i < header.sid_count; ++i) sid_attach(i, header.sid_address[i]);
    machine.sid_write_hook = sje_record_write;
    fill_power_on_ram(settings.ntsc, header.is_rsid);
    std::memcpy(machine.ram + header.load_address, header.data, header.data_length);

    uint16_t latch = settings.ntsc ? CIA1_TIMER_NTSC : CIA1_TIMER_PAL;
    bool timer_irq = header.is_rsid || settings.cia_speed;
    cia_preset(machine.cia1, latch, true, timer_irq ? 1 : 0);
    machine.cia1.timer_a.counter =
        static_cast<uint16_t>(latch - (header.is_rsid ? CIA1_ELAPSED_RSID : CIA1_ELAPSED_PSID));
    cia_preset(machine.cia2, CIA2_TIMER_IDLE, false, 0);
    bool matches = clock_matches(header, settings.ntsc);
    if (header.is_rsid && matches) {
        vic_preset(VIC_CONTROL_RUNNING, VIC_RASTER_RUNNING, 0);
    } else {
        bool raster_irq = !header.is_rsid && !settings.cia_speed;
        vic_preset(VIC_CONTROL_RESET, VIC_RASTER_RESET, raster_irq ? 1 : 0);
    }

    machine.ram[STACK_BASE + INIT_STACK_POINTER + 1] = static_cast<uint8_t>(RETURN_ADDRESS);
    machine.ram[STACK_BASE + INIT_STACK_POINTER + 2] = static_cast<uint8_t>(RETURN_ADDRESS >> 8);
    calls = OpenCalls{};
    calls.sp[0] = INIT_RETURN_SP;
    calls.depth = 1;
    calls.serve_irqs = !header.is_rsid && header.play_address != 0;

    cpu_reset();
    cpu.hooks = CpuHooks{RETURN_TRAP_PC, at_return_trap, serves_irq};
    cpu.s = INIT_STACK_POINTER;
    cpu.pc = header.init_address;
    cpu.a = static_cast<uint8_t>(song - 1);
    if (header.is_rsid) {
        cpu.x = RSID_INIT_X;
        cpu.y = matches ? RSID_INIT_Y_MATCHING_CLOCK : 0;
        cpu_set_status(RSID_INIT_STATUS);
    } else {
        cpu.x = settings.cia_speed         ? PSID_INIT_X_CIA
                : header.play_address != 0 ? PSID_INIT_X_PLAY
                                           : PSID_INIT_X_NO_PLAY;
        cpu.y = 0;
        cpu_set_status(PSID_INIT_STATUS);
    }
    cpu.poll_i = cpu.flag_i;
    if (!header.is_rsid) port_write(1, bank_for_address(header.init_address));
    play_bank = bank_for_address(header.play_address);
    init_return_cycle = CYCLE_NONE;
    play_calls = 0;
    events_update(0);
}

void return_from_play() {
    port_write(1, pull());
    acknowledge_interrupts();
    cpu.y = pull();
    cpu.x = pull();
    cpu.a = pull();
    cpu_set_status(pull());
    cpu.poll_i = cpu.flag_i;
    uint8_t low = pull();
    uint8_t high = pull();
    cpu.pc = static_cast<uint16_t>(high << 8 | low);
    charge_cycles(IRQ_EXIT_PATTERN);
}

void return_from_init(const TuneHeader& header) {
    if (header.is_rsid) {
        cpu.poll_i = cpu.flag_i;
    } else {
        if (header.play_address != 0) port_write(1, BANK_ALL_ROMS);
        cpu.flag_i = 0;
        cpu.poll_i = 0;
    }
    init_return_cycle = cpu.cycle;
}

void call_play(const TuneHeader& header) {
    if (calls.depth >= MAX_OPEN_CALLS) {
        acknowledge_interrupts();
        return;
    }
    push(static_cast<uint8_t>(cpu.pc >> 8));
    push(static_cast<uint8_t>(cpu.pc));
    push(cpu_get_status(false));
    push(cpu.a);
    push(cpu.x);
    push(cpu.y);
    cpu.flag_i = 1;
    push(port_read(1));
    port_write(1, play_bank);
    calls.sp[calls.depth] = cpu.s;
    ++calls.depth;
    cpu.poll_i = 1;
    push(static_cast<uint8_t>(RETURN_ADDRESS >> 8));
    push(static_cast<uint8_t>(RETURN_ADDRESS));
    cpu.pc = header.play_address;
    cpu.a = 0;
    charge_cycles(IRQ_ENTRY_PATTERN);
    ++play_calls;
}

}  // namespace

bool system_irq_handler_in_place() {
    const uint8_t* top = machine.read_pages[0xFF];
    return top != nullptr && (top[0xFE] | top[0xFF] << 8) == SYSTEM_IRQ_ENTRY &&
           (machine.ram[IRQ_RAM_VECTOR] | machine.ram[IRQ_RAM_VECTOR + 1] << 8) == DEFAULT_IRQ_HANDLER;
}

int64_t cpu_time_us() { return static_cast<int64_t>(std::clock()) * 1000000 / CLOCKS_PER_SEC; }

uint8_t bank_for_address(uint16_t address) {
    if (address < BASIC_ROM_START) return BANK_ALL_ROMS;
    if (address < IO_START) return BANK_NO_BASIC;
    if (address < KERNAL_ROM_START) return BANK_ALL_RAM;
    return BANK_IO_ONLY;
}

void charge_cycles(const char* pattern) {
    for (const char* p = pattern; *p; ++p) {
        if (*p == 'R' && cpu.cycle >= machine.badline_start) {
            if (cpu.cycle >= machine.badline_end) badline_next(cpu.cycle);
            if (cpu.cycle >= machine.badline_start && cpu.cycle < machine.badline_end) cpu.cycle = machine.badline_end;
        }
        ++cpu.cycle;
    }
}

DriverOutcome run_song(const TuneHeader& header, const RunSettings& settings, uint64_t end_cycle) {
    DriverOutcome outcome{end_cycle, "", false, 0, 0, cpu_time_us()};
    set_up(header, settings, settings.song);
    for (;;) {
        if (cpu.cycle >= end_cycle) break;
        int result = cpu_run(end_cycle);
        if (result == RUN_RETURNED) {
            --calls.depth;
            if (calls.depth == 0 && init_return_cycle == CYCLE_NONE) {
                return_from_init(header);
            } else {
                return_from_play();
            }
        } else if (result == RUN_DRIVER_IRQ) {
            call_play(header);
        } else if (result == RUN_JAM) {
            outcome.end_cycle = cpu.cycle > settings.start_cycles ? cpu.cycle : settings.start_cycles;
            outcome.suffix = " - JAM";
            break;
        }
    }
    sje_write_end(outcome.end_cycle);
    outcome.init_returned = init_return_cycle != CYCLE_NONE;
    outcome.play_calls = play_calls;
    outcome.final_cycle = cpu.cycle;
    return outcome;
}
