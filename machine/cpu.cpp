#include "machine/cpu.h"

// The 6510 processor: all 256 opcodes, documented and undocumented, cycle by cycle, with the
// interrupt inputs, the bad-line stall and the trace lines; each opcode's line of the table
// reads "addressing mode + operation". Memory and chips are machine/'s, what runs when the runner's.

#include <cstdio>

#include "machine/cpu_probe.h"
#include "machine/memory.h"

CpuState cpu;
uint32_t trace_count;

namespace {

constexpr uint16_t STACK_BASE = 0x0100;
constexpr uint16_t NMI_VECTOR = 0xFFFA;
constexpr uint16_t IRQ_VECTOR = 0xFFFE;
// An interrupt input is sampled at the end of the second-to-last cycle of an instruction.
constexpr uint64_t INTERRUPT_LATENCY = 2;

constexpr uint8_t P_CARRY = 0x01;
constexpr uint8_t P_ZERO = 0x02;
constexpr uint8_t P_IRQ_DISABLE = 0x04;
constexpr uint8_t P_DECIMAL = 0x08;
constexpr uint8_t P_BREAK = 0x10;
constexpr uint8_t P_UNUSED = 0x20;  // always reads as 1
constexpr uint8_t P_OVERFLOW = 0x40;
constexpr uint8_t P_NEGATIVE = 0x80;

// ANE and LXA: the NMOS part ORs A with this before the AND; only bits 0 and 4 of A survive.
constexpr uint8_t ANE_MAGIC = 0xEE;

// A self-jump repeats every 3 cycles; a self-branch whose next address is in another page every 4.
constexpr uint64_t SELF_LOOP_PERIOD = 3;
constexpr uint64_t SELF_LOOP_PERIOD_PAGE_CROSS = 4;

// flag_c, flag_v, flag_d and flag_i hold 0 or 1, so each multiplies into its bit.
uint8_t pack_status(uint8_t n_value, uint8_t z_value, uint8_t flag_c, uint8_t flag_v, uint8_t flag_d, uint8_t flag_i,
                    bool with_break) {
    return static_cast<uint8_t>((n_value & P_NEGATIVE) | flag_v * P_OVERFLOW | P_UNUSED | with_break * P_BREAK |
                                flag_d * P_DECIMAL | flag_i * P_IRQ_DISABLE | (z_value == 0) * P_ZERO |
                                flag_c * P_CARRY);
}

BusProbe active_probe;

// The bad-line read stall: a read inside the VIC's window waits until the window ends.
[[gnu::noinline]] uint64_t stall_read(uint64_t cycle) {
    if (cycle >= machine.badline_end) badline_next(cycle);
    if (cycle >= machine.badline_start && cycle < machine.badline_end) return machine.badline_end;
    return cycle;
}

// Peeks a byte for the trace line: no cycle, no side effect; I/O pages show the RAM beneath.
uint8_t peek(uint8_t* const* pages, uint16_t address) {
    const uint8_t* page = pages[address >> 8];
    return page != nullptr ? page[address & 0xFF] : machine.ram[address];
}

[[gnu::noinline, gnu::cold]] void print_trace(uint64_t cycle, uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s,
                                              uint8_t p) {
    std::fprintf(stderr, "%10llu %04X  %02X %02X %02X  A=%02X X=%02X Y=%02X S=%02X P=%02X $01=%02X\n",
                 static_cast<unsigned long long>(cycle), pc, peek(machine.fetch_pages, pc),
                 peek(machine.read_pages, static_cast<uint16_t>(pc + 1)),
                 peek(machine.read_pages, static_cast<uint16_t>(pc + 2)), a, x, y, s, p, machine.port_data);
}

uint64_t earlier(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The handlers are forced into the run loop, where cycle and pc stay in registers. Sanitizer
// builds let the compiler choose instead: forced, the instrumented loop grows too large to
// compile in reasonable time.
#ifdef CPU_NO_FORCED_INLINING
#define ALWAYS_INLINE inline
#else
#define ALWAYS_INLINE [[gnu::always_inline]] inline
#endif

// Working results of one handler: go on, go on with the I change seen one instruction late
// (CLI, SEI, PLP), or stop on a JAM opcode.
enum Flow { CONTINUE, POLL_DELAYED, JAMMED };

void set_nz(uint8_t value) { cpu.n_value = cpu.z_value = value; }

// ---- Operations on registers, shared by every addressing mode ----
void ora(uint8_t m) { set_nz(cpu.a |= m); }
void and_(uint8_t m) { set_nz(cpu.a &= m); }
void eor(uint8_t m) { set_nz(cpu.a ^= m); }
void lda(uint8_t m) { set_nz(cpu.a = m); }
void ldx(uint8_t m) { set_nz(cpu.x = m); }
void ldy(uint8_t m) { set_nz(cpu.y = m); }
void lax(uint8_t m) { set_nz(cpu.a = cpu.x = m); }
void compare(uint8_t reg, uint8_t m) {
    cpu.flag_c = reg >= m;
    set_nz(static_cast<uint8_t>(reg - m));
}
void cmp(uint8_t m) { compare(cpu.a, m); }
void cpx(uint8_t m) { compare(cpu.x, m); }
void cpy(uint8_t m) { compare(cpu.y, m); }
void bit(uint8_t m) {
    cpu.n_value = m;
    cpu.flag_v = (m >> 6) & 1;
    cpu.z_value = cpu.a & m;
}
void adc(uint8_t m) {
    const uint8_t a = cpu.a;
    const unsigned binary = a + m + cpu.flag_c;
    if (!cpu.flag_d) [[likely]] {
        cpu.flag_v = ((a ^ binary) & (m ^ binary) & 0x80) != 0;
        cpu.flag_c = binary > 0xFF;
        set_nz(cpu.a = static_cast<uint8_t>(binary));
        return;
    }
    // NMOS decimal mode: N and V come from the half-adjusted sum, Z from the binary one.
    int low = (a & 0x0F) + (m & 0x0F) + cpu.flag_c;
    if (low >= 0x0A) low = ((low + 0x06) & 0x0F) + 0x10;
    int sum = (a & 0xF0) + (m & 0xF0) + low;
    const int signed_sum = static_cast<int8_t>(a & 0xF0) + static_cast<int8_t>(m & 0xF0) + low;
    cpu.n_value = static_cast<uint8_t>(sum);
    cpu.flag_v = signed_sum < -128 || signed_sum > 127;
    if (sum >= 0xA0) sum += 0x60;
    cpu.flag_c = sum >= 0x100;
    cpu.z_value = static_cast<uint8_t>(binary);
    cpu.a = static_cast<uint8_t>(sum);
}
void sbc(uint8_t m) {
    if (!cpu.flag_d) [[likely]] {
        adc(static_cast<uint8_t>(~m));
        return;
    }
    // NMOS decimal mode: every flag is that of the binary subtraction.
    const uint8_t a = cpu.a;
    const int binary = a - m - (1 - cpu.flag_c);
    const uint8_t binary_result = static_cast<uint8_t>(binary);
    cpu.flag_v = ((a ^ m) & (a ^ binary_result) & 0x80) != 0;
    set_nz(binary_result);
    int low = (a & 0x0F) - (m & 0x0F) + cpu.flag_c - 1;
    if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
    int diff = (a & 0xF0) - (m & 0xF0) + low;
    if (diff < 0) diff -= 0x60;
    cpu.flag_c = binary >= 0;
    cpu.a = static_cast<uint8_t>(diff);
}
uint8_t asl(uint8_t m) {
    cpu.flag_c = m >> 7;
    set_nz(static_cast<uint8_t>(m << 1));
    return cpu.n_value;
}
uint8_t lsr(uint8_t m) {
    cpu.flag_c = m & 1;
    set_nz(m >> 1);
    return cpu.n_value;
}
uint8_t rol(uint8_t m) {
    const uint8_t carry_in = cpu.flag_c;
    cpu.flag_c = m >> 7;
    set_nz(static_cast<uint8_t>(m << 1 | carry_in));
    return cpu.n_value;
}
uint8_t ror(uint8_t m) {
    const uint8_t carry_in = cpu.flag_c;
    cpu.flag_c = m & 1;
    set_nz(static_cast<uint8_t>(m >> 1 | carry_in << 7));
    return cpu.n_value;
}
uint8_t inc(uint8_t m) {
    set_nz(static_cast<uint8_t>(m + 1));
    return cpu.n_value;
}
uint8_t dec(uint8_t m) {
    set_nz(static_cast<uint8_t>(m - 1));
    return cpu.n_value;
}
// Undocumented: a read-modify-write followed by an accumulator operation on the result.
uint8_t slo(uint8_t m) {
    m = asl(m);
    ora(m);
    return m;
}
uint8_t rla(uint8_t m) {
    m = rol(m);
    and_(m);
    return m;
}
uint8_t sre(uint8_t m) {
    m = lsr(m);
    eor(m);
    return m;
}
uint8_t rra(uint8_t m) {
    m = ror(m);
    adc(m);
    return m;
}
uint8_t dcp(uint8_t m) {
    m = static_cast<uint8_t>(m - 1);
    cmp(m);
    return m;
}
uint8_t isc(uint8_t m) {
    m = static_cast<uint8_t>(m + 1);
    sbc(m);
    return m;
}
void nop(uint8_t) {}
void anc(uint8_t m) {
    and_(m);
    cpu.flag_c = cpu.a >> 7;
}
void alr(uint8_t m) {
    const uint8_t t = cpu.a & m;
    cpu.flag_c = t & 1;
    set_nz(cpu.a = t >> 1);
}
void arr(uint8_t m) {
    const uint8_t t = cpu.a & m;
    uint8_t result = static_cast<uint8_t>(t >> 1 | cpu.flag_c << 7);
    if (!cpu.flag_d) {
        set_nz(cpu.a = result);
        cpu.flag_c = (result >> 6) & 1;
        cpu.flag_v = ((result >> 6) ^ (result >> 5)) & 1;
        return;
    }
    // Decimal mode: N is the carry in, Z and V come before the two BCD fix-ups.
    cpu.n_value = static_cast<uint8_t>(cpu.flag_c << 7);
    cpu.z_value = result;
    cpu.flag_v = ((t ^ result) >> 6) & 1;
    if ((t & 0x0F) + (t & 0x01) > 5) result = (result & 0xF0) | ((result + 0x06) & 0x0F);
    cpu.flag_c = (t & 0xF0) + (t & 0x10) > 0x50;
    if (cpu.flag_c) result = static_cast<uint8_t>(result + 0x60);
    cpu.a = result;
}
void ane(uint8_t m) { set_nz(cpu.a = (cpu.a | ANE_MAGIC) & cpu.x & m); }
void lxa(uint8_t m) { set_nz(cpu.a = cpu.x = (cpu.a | ANE_MAGIC) & m); }
void sbx(uint8_t m) {
    const uint8_t ax = cpu.a & cpu.x;
    cpu.flag_c = ax >= m;
    set_nz(cpu.x = static_cast<uint8_t>(ax - m));
}
void las(uint8_t m) { set_nz(cpu.a = cpu.x = cpu.s = m & cpu.s); }

uint16_t word(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

// Nothing can change before the earliest of these, so an idle CPU may jump straight to it.
uint64_t next_wakeup(uint8_t irq_blocked) {
    uint64_t wake = earlier(cpu.run_limit, machine.next_event_cycle);
    if (machine.nmi_pending) wake = earlier(wake, machine.nmi_since + INTERRUPT_LATENCY);
    if (machine.irq_line && !irq_blocked) wake = earlier(wake, machine.irq_since + INTERRUPT_LATENCY);
    return wake;
}

// The cycle after the whole periods of a loop on one instruction, from `cycle`, that reach the
// first period boundary at or after the next wake-up. Out of line and by value: the run loop's
// cycle and pc then stay in registers.
[[gnu::noinline]] uint64_t skip_loop_periods(uint64_t cycle, uint64_t period) {
    const uint64_t wake = next_wakeup(cpu.flag_i);
    return cycle < wake ? cycle + (wake - cycle + period - 1) / period * period : cycle;
}

// The most cycles an instruction takes: none of its reads comes later than that after its start.
constexpr uint64_t LONGEST_INSTRUCTION = 8;

// Whether an instruction starting at `cycle` may read inside the next bad-line stall window.
// Only a write can move the window, and an instruction's writes come after its reads (pushes
// excepted, which go to RAM), so the answer holds for the whole instruction.
bool stall_near(uint64_t cycle) { return cycle + LONGEST_INSTRUCTION > machine.badline_start; }

// The bus side of the core and one handler per opcode. PROBE reports every cycle to active_probe.
// STEPPING: the CPU test's run, which stops at a loop on one instruction instead of skipping
// its periods. STALLS: reads check for the bad-line stall; off while no stall is near.
template <bool PROBE, bool STEPPING = false, bool STALLS = true> struct Core {
    uint64_t cycle;  // the next bus cycle, kept in a register while a handler runs
    uint16_t pc;

    // ---- Bus cycles ----
    ALWAYS_INLINE void probe(uint16_t address, uint8_t value, BusCycleKind kind, BusCyclePath path) {
        if constexpr (PROBE) active_probe(BusCycle{cycle, address, value, kind, path});
    }
    ALWAYS_INLINE void stall() {
        if (STALLS && cycle >= machine.badline_start) [[unlikely]]
            cycle = stall_read(cycle);
    }
    ALWAYS_INLINE uint8_t read_via(uint8_t* const* pages, uint16_t address) {
        stall();
        uint8_t value;
        const uint8_t* page = pages[address >> 8];
        if (page != nullptr) [[likely]] {
            value = page[address & 0xFF];
            probe(address, value, BUS_CYCLE_READ, PATH_PAGE);
        } else {
            value = slow_read(address);
            probe(address, value, BUS_CYCLE_READ, PATH_BUS);
        }
        ++cycle;
        return value;
    }
    // Page 0 has no table entry because of the port at $00/$01; the rest of it is plain RAM,
    // and code that runs in page 0 should not pay a call per byte for it.
    ALWAYS_INLINE static bool plain_page_zero(uint16_t address) { return static_cast<uint16_t>(address - 2) < 0xFE; }
    ALWAYS_INLINE uint8_t slow_read(uint16_t address) {
        if (plain_page_zero(address)) return machine.ram[address];
        return bus_read(address, cycle);
    }
    ALWAYS_INLINE uint8_t read(uint16_t address) { return read_via(machine.read_pages, address); }
    ALWAYS_INLINE uint8_t fetch(uint16_t address) { return read_via(machine.fetch_pages, address); }
    ALWAYS_INLINE void internal() {
        stall();
        probe(0, 0, BUS_CYCLE_INTERNAL, PATH_NONE);
        ++cycle;
    }
    ALWAYS_INLINE void write(uint16_t address, uint8_t value) {
        uint8_t* page = machine.write_pages[address >> 8];
        if (page != nullptr) [[likely]] {
            page[address & 0xFF] = value;
            probe(address, value, BUS_CYCLE_WRITE, PATH_PAGE);
        } else {
            if (plain_page_zero(address)) {
                machine.ram[address] = value;
            } else {
                bus_write(address, value, cycle);
            }
            probe(address, value, BUS_CYCLE_WRITE, PATH_BUS);
        }
        ++cycle;
    }
    // $00/$01 in zero-page modes are the processor port, the rest of page 0 is plain RAM.
    ALWAYS_INLINE uint8_t zp_read(uint8_t address) {
        stall();
        uint8_t value;
        if (address < 2) [[unlikely]] {
            value = port_read(address);
            probe(address, value, BUS_CYCLE_READ, PATH_PORT);
        } else {
            value = machine.ram[address];
            probe(address, value, BUS_CYCLE_READ, PATH_ZERO_PAGE);
        }
        ++cycle;
        return value;
    }
    ALWAYS_INLINE void zp_write(uint8_t address, uint8_t value) {
        if (address < 2) [[unlikely]] {
            port_write(address, value);
            probe(address, value, BUS_CYCLE_WRITE, PATH_PORT);
        } else {
            machine.ram[address] = value;
            probe(address, value, BUS_CYCLE_WRITE, PATH_ZERO_PAGE);
        }
        ++cycle;
    }
    ALWAYS_INLINE void push(uint8_t value) {
        machine.ram[STACK_BASE | cpu.s] = value;
        probe(STACK_BASE | cpu.s, value, BUS_CYCLE_WRITE, PATH_STACK);
        --cpu.s;
        ++cycle;
    }
    ALWAYS_INLINE uint8_t pull() {
        stall();
        ++cpu.s;
        const uint8_t value = machine.ram[STACK_BASE | cpu.s];
        probe(STACK_BASE | cpu.s, value, BUS_CYCLE_READ, PATH_STACK);
        ++cycle;
        return value;
    }

    // ---- Addressing modes: each performs the cycles up to the effective address ----
    ALWAYS_INLINE uint8_t operand() { return read(pc++); }
    ALWAYS_INLINE void implied() { read(pc); }
    ALWAYS_INLINE uint16_t addr_abs() {
        const uint8_t low = operand();
        return word(low, operand());
    }
    // Indexing adds to the low byte first; the high byte is fixed a cycle later, after a read at
    // the unfixed address. Reads skip that cycle when no carry is needed, writes never do.
    ALWAYS_INLINE uint16_t indexed(uint16_t base, uint8_t index, bool always_fix) {
        const uint16_t address = static_cast<uint16_t>(base + index);
        if (always_fix || ((address ^ base) & 0xFF00) != 0) read((base & 0xFF00) | (address & 0x00FF));
        return address;
    }
    ALWAYS_INLINE uint8_t addr_zp_indexed(uint8_t index) {
        const uint8_t base = operand();
        internal();
        return static_cast<uint8_t>(base + index);
    }
    ALWAYS_INLINE uint16_t pointer_zp(uint8_t address) {
        const uint8_t low = zp_read(address);
        return word(low, zp_read(static_cast<uint8_t>(address + 1)));
    }
    ALWAYS_INLINE uint16_t addr_izx() { return pointer_zp(addr_zp_indexed(cpu.x)); }
    ALWAYS_INLINE uint16_t addr_izy(bool always_fix) { return indexed(pointer_zp(operand()), cpu.y, always_fix); }
    ALWAYS_INLINE uint16_t addr_abs_indexed(uint8_t index, bool always_fix) {
        return indexed(addr_abs(), index, always_fix);
    }

    static constexpr bool READ_ACCESS = false;
    static constexpr bool WRITE_ACCESS = true;
    ALWAYS_INLINE uint8_t rd_imm() { return operand(); }
    ALWAYS_INLINE uint8_t rd_zp() { return zp_read(operand()); }
    ALWAYS_INLINE uint8_t rd_zpx() { return zp_read(addr_zp_indexed(cpu.x)); }
    ALWAYS_INLINE uint8_t rd_zpy() { return zp_read(addr_zp_indexed(cpu.y)); }
    ALWAYS_INLINE uint8_t rd_abs() { return read(addr_abs()); }
    ALWAYS_INLINE uint8_t rd_absx() { return read(addr_abs_indexed(cpu.x, READ_ACCESS)); }
    ALWAYS_INLINE uint8_t rd_absy() { return read(addr_abs_indexed(cpu.y, READ_ACCESS)); }
    ALWAYS_INLINE uint8_t rd_izx() { return read(addr_izx()); }
    ALWAYS_INLINE uint8_t rd_izy() { return read(addr_izy(READ_ACCESS)); }

    ALWAYS_INLINE void wr_zp(uint8_t value) { zp_write(operand(), value); }
    ALWAYS_INLINE void wr_zpx(uint8_t value) { zp_write(addr_zp_indexed(cpu.x), value); }
    ALWAYS_INLINE void wr_zpy(uint8_t value) { zp_write(addr_zp_indexed(cpu.y), value); }
    ALWAYS_INLINE void wr_abs(uint8_t value) { write(addr_abs(), value); }
    ALWAYS_INLINE void wr_absx(uint8_t value) { write(addr_abs_indexed(cpu.x, WRITE_ACCESS), value); }
    ALWAYS_INLINE void wr_absy(uint8_t value) { write(addr_abs_indexed(cpu.y, WRITE_ACCESS), value); }
    ALWAYS_INLINE void wr_izx(uint8_t value) { write(addr_izx(), value); }
    ALWAYS_INLINE void wr_izy(uint8_t value) { write(addr_izy(WRITE_ACCESS), value); }

    // Read-modify-write: the old value is written back one cycle before the result.
    using Modify = uint8_t (*)(uint8_t);
    template <Modify op> ALWAYS_INLINE void rmw_zp_at(uint8_t address) {
        const uint8_t old = zp_read(address);
        zp_write(address, old);
        zp_write(address, op(old));
    }
    template <Modify op> ALWAYS_INLINE void rmw_at(uint16_t address) {
        const uint8_t old = read(address);
        write(address, old);
        write(address, op(old));
    }
    template <Modify op> ALWAYS_INLINE void rmw_zp() { rmw_zp_at<op>(operand()); }
    template <Modify op> ALWAYS_INLINE void rmw_zpx() { rmw_zp_at<op>(addr_zp_indexed(cpu.x)); }
    template <Modify op> ALWAYS_INLINE void rmw_abs() { rmw_at<op>(addr_abs()); }
    template <Modify op> ALWAYS_INLINE void rmw_absx() { rmw_at<op>(addr_abs_indexed(cpu.x, WRITE_ACCESS)); }
    template <Modify op> ALWAYS_INLINE void rmw_absy() { rmw_at<op>(addr_abs_indexed(cpu.y, WRITE_ACCESS)); }
    template <Modify op> ALWAYS_INLINE void rmw_izx() { rmw_at<op>(addr_izx()); }
    template <Modify op> ALWAYS_INLINE void rmw_izy() { rmw_at<op>(addr_izy(WRITE_ACCESS)); }
    template <Modify op> ALWAYS_INLINE void rmw_acc() {
        implied();
        cpu.a = op(cpu.a);
    }

    // SHA, SHX, SHY, TAS: the value is ANDed with the base's high byte + 1, and on a page
    // crossing that value also replaces the high byte of the target address.
    ALWAYS_INLINE void store_high_and(uint16_t base, uint8_t index, uint8_t value) {
        const uint16_t address = indexed(base, index, WRITE_ACCESS);
        const uint8_t stored = value & static_cast<uint8_t>((base >> 8) + 1);
        const bool crossed = ((address ^ base) & 0xFF00) != 0;
        write(crossed ? word(static_cast<uint8_t>(address), stored) : address, stored);
    }

    // A loop that jumps to itself: skip whole periods up to the first boundary at or after the wake-up.
    ALWAYS_INLINE void fast_forward(uint64_t period) {
        if constexpr (!STEPPING) cycle = skip_loop_periods(cycle, period);
    }

    ALWAYS_INLINE void branch(bool taken) {
        const uint16_t branch_pc = static_cast<uint16_t>(pc - 1);
        const uint8_t offset = operand();
        if (!taken) return;
        read(pc);
        const uint16_t next = pc;
        const uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(offset));
        const bool crossed = ((target ^ next) & 0xFF00) != 0;
        if (crossed) read((next & 0xFF00) | (target & 0x00FF));
        pc = target;
        if (target == branch_pc) [[unlikely]]
            fast_forward(crossed ? SELF_LOOP_PERIOD_PAGE_CROSS : SELF_LOOP_PERIOD);
    }

    ALWAYS_INLINE void interrupt(uint16_t vector) {
        read(pc);
        read(pc);
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        push(cpu_get_status(false));
        cpu.flag_i = 1;
        const uint8_t low = read(vector);
        pc = word(low, read(static_cast<uint16_t>(vector + 1)));
        cpu.poll_i = 1;
    }

    ALWAYS_INLINE void set_status(uint8_t p) { cpu_set_status(p); }

    // ---- Instructions with their own sequences ----
    ALWAYS_INLINE void jmp() {
        const uint16_t jmp_pc = static_cast<uint16_t>(pc - 1);
        pc = addr_abs();
        if (pc == jmp_pc) [[unlikely]]
            fast_forward(SELF_LOOP_PERIOD);
    }
    ALWAYS_INLINE void jmp_indirect() {
        const uint16_t pointer = addr_abs();
        const uint8_t low = read(pointer);
        // The high byte comes from the same page: the pointer's low byte wraps.
        pc = word(low, read((pointer & 0xFF00) | ((pointer + 1) & 0x00FF)));
    }
    ALWAYS_INLINE void jsr() {
        const uint8_t low = operand();
        internal();
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        pc = word(low, read(pc));
    }
    ALWAYS_INLINE void rts() {
        implied();
        internal();
        const uint8_t low = pull();
        const uint16_t target = word(low, pull());
        read(target);
        pc = static_cast<uint16_t>(target + 1);
    }
    ALWAYS_INLINE void rti() {
        implied();
        internal();
        set_status(pull());
        const uint8_t low = pull();
        pc = word(low, pull());
    }
    // CLI, SEI and PLP: the poll at the next boundary still sees the old I.
    ALWAYS_INLINE void set_i_late(uint8_t flag_i) {
        cpu.poll_i = cpu.flag_i;
        cpu.flag_i = flag_i;
    }
    ALWAYS_INLINE void plp() {
        implied();
        internal();
        const uint8_t i_before = cpu.flag_i;
        set_status(pull());
        cpu.poll_i = i_before;
    }
    ALWAYS_INLINE void brk() {
        operand();
        push(static_cast<uint8_t>(pc >> 8));
        push(static_cast<uint8_t>(pc));
        push(cpu_get_status(true));
        cpu.flag_i = 1;
        const uint8_t low = read(IRQ_VECTOR);
        pc = word(low, read(IRQ_VECTOR + 1));
    }

// clang-format off
// One handler per opcode, each "addressing mode + operation"; the run loop's switch inlines
// them all, so that cycle and pc stay in registers from one instruction to the next.
#define OP(code, ...)                 \
    ALWAYS_INLINE Flow run_##code() { \
        __VA_ARGS__;                  \
        return CONTINUE;              \
    }
#define OP_FLOW(code, ...) \
    ALWAYS_INLINE Flow run_##code() { __VA_ARGS__ }
#define JAM(code) OP_FLOW(code, pc = static_cast<uint16_t>(pc - 1); cpu.jammed = 1; return JAMMED;)

    OP(0x00, brk())
    OP(0x01, ora(rd_izx()))
    JAM(0x02)
    OP(0x03, rmw_izx<slo>())
    OP(0x04, nop(rd_zp()))
    OP(0x05, ora(rd_zp()))
    OP(0x06, rmw_zp<asl>())
    OP(0x07, rmw_zp<slo>())
    OP(0x08, implied(); push(cpu_get_status(true)))
    OP(0x09, ora(rd_imm()))
    OP(0x0A, rmw_acc<asl>())
    OP(0x0B, anc(rd_imm()))
    OP(0x0C, nop(rd_abs()))
    OP(0x0D, ora(rd_abs()))
    OP(0x0E, rmw_abs<asl>())
    OP(0x0F, rmw_abs<slo>())
    OP(0x10, branch(!(cpu.n_value & P_NEGATIVE)))
    OP(0x11, ora(rd_izy()))
    JAM(0x12)
    OP(0x13, rmw_izy<slo>())
    OP(0x14, nop(rd_zpx()))
    OP(0x15, ora(rd_zpx()))
    OP(0x16, rmw_zpx<asl>())
    OP(0x17, rmw_zpx<slo>())
    OP(0x18, implied(); cpu.flag_c = 0)
    OP(0x19, ora(rd_absy()))
    OP(0x1A, implied())
    OP(0x1B, rmw_absy<slo>())
    OP(0x1C, nop(rd_absx()))
    OP(0x1D, ora(rd_absx()))
    OP(0x1E, rmw_absx<asl>())
    OP(0x1F, rmw_absx<slo>())

    OP(0x20, jsr())
    OP(0x21, and_(rd_izx()))
    JAM(0x22)
    OP(0x23, rmw_izx<rla>())
    OP(0x24, bit(rd_zp()))
    OP(0x25, and_(rd_zp()))
    OP(0x26, rmw_zp<rol>())
    OP(0x27, rmw_zp<rla>())
    OP_FLOW(0x28, plp(); return POLL_DELAYED;)
    OP(0x29, and_(rd_imm()))
    OP(0x2A, rmw_acc<rol>())
    OP(0x2B, anc(rd_imm()))
    OP(0x2C, bit(rd_abs()))
    OP(0x2D, and_(rd_abs()))
    OP(0x2E, rmw_abs<rol>())
    OP(0x2F, rmw_abs<rla>())
    OP(0x30, branch(cpu.n_value & P_NEGATIVE))
    OP(0x31, and_(rd_izy()))
    JAM(0x32)
    OP(0x33, rmw_izy<rla>())
    OP(0x34, nop(rd_zpx()))
    OP(0x35, and_(rd_zpx()))
    OP(0x36, rmw_zpx<rol>())
    OP(0x37, rmw_zpx<rla>())
    OP(0x38, implied(); cpu.flag_c = 1)
    OP(0x39, and_(rd_absy()))
    OP(0x3A, implied())
    OP(0x3B, rmw_absy<rla>())
    OP(0x3C, nop(rd_absx()))
    OP(0x3D, and_(rd_absx()))
    OP(0x3E, rmw_absx<rol>())
    OP(0x3F, rmw_absx<rla>())

    OP(0x40, rti())
    OP(0x41, eor(rd_izx()))
    JAM(0x42)
    OP(0x43, rmw_izx<sre>())
    OP(0x44, nop(rd_zp()))
    OP(0x45, eor(rd_zp()))
    OP(0x46, rmw_zp<lsr>())
    OP(0x47, rmw_zp<sre>())
    OP(0x48, implied(); push(cpu.a))
    OP(0x49, eor(rd_imm()))
    OP(0x4A, rmw_acc<lsr>())
    OP(0x4B, alr(rd_imm()))
    OP(0x4C, jmp())
    OP(0x4D, eor(rd_abs()))
    OP(0x4E, rmw_abs<lsr>())
    OP(0x4F, rmw_abs<sre>())
    OP(0x50, branch(!cpu.flag_v))
    OP(0x51, eor(rd_izy()))
    JAM(0x52)
    OP(0x53, rmw_izy<sre>())
    OP(0x54, nop(rd_zpx()))
    OP(0x55, eor(rd_zpx()))
    OP(0x56, rmw_zpx<lsr>())
    OP(0x57, rmw_zpx<sre>())
    OP_FLOW(0x58, implied(); set_i_late(0); return POLL_DELAYED;)
    OP(0x59, eor(rd_absy()))
    OP(0x5A, implied())
    OP(0x5B, rmw_absy<sre>())
    OP(0x5C, nop(rd_absx()))
    OP(0x5D, eor(rd_absx()))
    OP(0x5E, rmw_absx<lsr>())
    OP(0x5F, rmw_absx<sre>())

    OP(0x60, rts())
    OP(0x61, adc(rd_izx()))
    JAM(0x62)
    OP(0x63, rmw_izx<rra>())
    OP(0x64, nop(rd_zp()))
    OP(0x65, adc(rd_zp()))
    OP(0x66, rmw_zp<ror>())
    OP(0x67, rmw_zp<rra>())
    OP(0x68, implied(); internal(); set_nz(cpu.a = pull()))
    OP(0x69, adc(rd_imm()))
    OP(0x6A, rmw_acc<ror>())
    OP(0x6B, arr(rd_imm()))
    OP(0x6C, jmp_indirect())
    OP(0x6D, adc(rd_abs()))
    OP(0x6E, rmw_abs<ror>())
    OP(0x6F, rmw_abs<rra>())
    OP(0x70, branch(cpu.flag_v))
    OP(0x71, adc(rd_izy()))
    JAM(0x72)
    OP(0x73, rmw_izy<rra>())
    OP(0x74, nop(rd_zpx()))
    OP(0x75, adc(rd_zpx()))
    OP(0x76, rmw_zpx<ror>())
    OP(0x77, rmw_zpx<rra>())
    OP_FLOW(0x78, implied(); set_i_late(1); return POLL_DELAYED;)
    OP(0x79, adc(rd_absy()))
    OP(0x7A, implied())
    OP(0x7B, rmw_absy<rra>())
    OP(0x7C, nop(rd_absx()))
    OP(0x7D, adc(rd_absx()))
    OP(0x7E, rmw_absx<ror>())
    OP(0x7F, rmw_absx<rra>())

    OP(0x80, nop(rd_imm()))
    OP(0x81, wr_izx(cpu.a))
    OP(0x82, nop(rd_imm()))
    OP(0x83, wr_izx(cpu.a & cpu.x))
    OP(0x84, wr_zp(cpu.y))
    OP(0x85, wr_zp(cpu.a))
    OP(0x86, wr_zp(cpu.x))
    OP(0x87, wr_zp(cpu.a & cpu.x))
    OP(0x88, implied(); set_nz(--cpu.y))
    OP(0x89, nop(rd_imm()))
    OP(0x8A, implied(); set_nz(cpu.a = cpu.x))
    OP(0x8B, ane(rd_imm()))
    OP(0x8C, wr_abs(cpu.y))
    OP(0x8D, wr_abs(cpu.a))
    OP(0x8E, wr_abs(cpu.x))
    OP(0x8F, wr_abs(cpu.a & cpu.x))
    OP(0x90, branch(!cpu.flag_c))
    OP(0x91, wr_izy(cpu.a))
    JAM(0x92)
    OP(0x93, store_high_and(pointer_zp(operand()), cpu.y, cpu.a & cpu.x))
    OP(0x94, wr_zpx(cpu.y))
    OP(0x95, wr_zpx(cpu.a))
    OP(0x96, wr_zpy(cpu.x))
    OP(0x97, wr_zpy(cpu.a & cpu.x))
    OP(0x98, implied(); set_nz(cpu.a = cpu.y))
    OP(0x99, wr_absy(cpu.a))
    OP(0x9A, implied(); cpu.s = cpu.x)
    OP(0x9B, const uint16_t base = addr_abs(); cpu.s = cpu.a & cpu.x; store_high_and(base, cpu.y, cpu.s))
    OP(0x9C, store_high_and(addr_abs(), cpu.x, cpu.y))
    OP(0x9D, wr_absx(cpu.a))
    OP(0x9E, store_high_and(addr_abs(), cpu.y, cpu.x))
    OP(0x9F, store_high_and(addr_abs(), cpu.y, cpu.a & cpu.x))

    OP(0xA0, ldy(rd_imm()))
    OP(0xA1, lda(rd_izx()))
    OP(0xA2, ldx(rd_imm()))
    OP(0xA3, lax(rd_izx()))
    OP(0xA4, ldy(rd_zp()))
    OP(0xA5, lda(rd_zp()))
    OP(0xA6, ldx(rd_zp()))
    OP(0xA7, lax(rd_zp()))
    OP(0xA8, implied(); set_nz(cpu.y = cpu.a))
    OP(0xA9, lda(rd_imm()))
    OP(0xAA, implied(); set_nz(cpu.x = cpu.a))
    OP(0xAB, lxa(rd_imm()))
    OP(0xAC, ldy(rd_abs()))
    OP(0xAD, lda(rd_abs()))
    OP(0xAE, ldx(rd_abs()))
    OP(0xAF, lax(rd_abs()))
    OP(0xB0, branch(cpu.flag_c))
    OP(0xB1, lda(rd_izy()))
    JAM(0xB2)
    OP(0xB3, lax(rd_izy()))
    OP(0xB4, ldy(rd_zpx()))
    OP(0xB5, lda(rd_zpx()))
    OP(0xB6, ldx(rd_zpy()))
    OP(0xB7, lax(rd_zpy()))
    OP(0xB8, implied(); cpu.flag_v = 0)
    OP(0xB9, lda(rd_absy()))
    OP(0xBA, implied(); set_nz(cpu.x = cpu.s))
    OP(0xBB, las(rd_absy()))
    OP(0xBC, ldy(rd_absx()))
    OP(0xBD, lda(rd_absx()))
    OP(0xBE, ldx(rd_absy()))
    OP(0xBF, lax(rd_absy()))

    OP(0xC0, cpy(rd_imm()))
    OP(0xC1, cmp(rd_izx()))
    OP(0xC2, nop(rd_imm()))
    OP(0xC3, rmw_izx<dcp>())
    OP(0xC4, cpy(rd_zp()))
    OP(0xC5, cmp(rd_zp()))
    OP(0xC6, rmw_zp<dec>())
    OP(0xC7, rmw_zp<dcp>())
    OP(0xC8, implied(); set_nz(++cpu.y))
    OP(0xC9, cmp(rd_imm()))
    OP(0xCA, implied(); set_nz(--cpu.x))
    OP(0xCB, sbx(rd_imm()))
    OP(0xCC, cpy(rd_abs()))
    OP(0xCD, cmp(rd_abs()))
    OP(0xCE, rmw_abs<dec>())
    OP(0xCF, rmw_abs<dcp>())
    OP(0xD0, branch(cpu.z_value != 0))
    OP(0xD1, cmp(rd_izy()))
    JAM(0xD2)
    OP(0xD3, rmw_izy<dcp>())
    OP(0xD4, nop(rd_zpx()))
    OP(0xD5, cmp(rd_zpx()))
    OP(0xD6, rmw_zpx<dec>())
    OP(0xD7, rmw_zpx<dcp>())
    OP(0xD8, implied(); cpu.flag_d = 0)
    OP(0xD9, cmp(rd_absy()))
    OP(0xDA, implied())
    OP(0xDB, rmw_absy<dcp>())
    OP(0xDC, nop(rd_absx()))
    OP(0xDD, cmp(rd_absx()))
    OP(0xDE, rmw_absx<dec>())
    OP(0xDF, rmw_absx<dcp>())

    OP(0xE0, cpx(rd_imm()))
    OP(0xE1, sbc(rd_izx()))
    OP(0xE2, nop(rd_imm()))
    OP(0xE3, rmw_izx<isc>())
    OP(0xE4, cpx(rd_zp()))
    OP(0xE5, sbc(rd_zp()))
    OP(0xE6, rmw_zp<inc>())
    OP(0xE7, rmw_zp<isc>())
    OP(0xE8, implied(); set_nz(++cpu.x))
    OP(0xE9, sbc(rd_imm()))
    OP(0xEA, implied())
    OP(0xEB, sbc(rd_imm()))
    OP(0xEC, cpx(rd_abs()))
    OP(0xED, sbc(rd_abs()))
    OP(0xEE, rmw_abs<inc>())
    OP(0xEF, rmw_abs<isc>())
    OP(0xF0, branch(cpu.z_value == 0))
    OP(0xF1, sbc(rd_izy()))
    JAM(0xF2)
    OP(0xF3, rmw_izy<isc>())
    OP(0xF4, nop(rd_zpx()))
    OP(0xF5, sbc(rd_zpx()))
    OP(0xF6, rmw_zpx<inc>())
    OP(0xF7, rmw_zpx<isc>())
    OP(0xF8, implied(); cpu.flag_d = 1)
    OP(0xF9, sbc(rd_absy()))
    OP(0xFA, implied())
    OP(0xFB, rmw_absy<isc>())
    OP(0xFC, nop(rd_absx()))
    OP(0xFD, sbc(rd_absx()))
    OP(0xFE, rmw_absx<inc>())
    OP(0xFF, rmw_absx<isc>())
#undef OP
#undef OP_FLOW
#undef JAM

    // The one dispatch over the 256 opcodes.
    ALWAYS_INLINE Flow execute(uint8_t opcode) {
        switch (opcode) {
#define H(h, l) \
    case 0x##h##l: return run_0x##h##l();
#define ROW(h) \
    H(h, 0) H(h, 1) H(h, 2) H(h, 3) H(h, 4) H(h, 5) H(h, 6) H(h, 7) H(h, 8) H(h, 9) H(h, A) H(h, B) H(h, C) H(h, D) H(h, E) H(h, F)
            ROW(0) ROW(1) ROW(2) ROW(3) ROW(4) ROW(5) ROW(6) ROW(7)
            ROW(8) ROW(9) ROW(A) ROW(B) ROW(C) ROW(D) ROW(E) ROW(F)
#undef ROW
#undef H
            // clang-format on
        }
        __builtin_unreachable();
    }
};

// A run leaves its loop with this to go on in another: the one with the other STALLS, or the
// untraced one once the trace lines are printed.
constexpr int RUN_OTHER_LOOP = -1;

// TRACE: print trace lines while trace_count lasts; otherwise the check costs one test per
// call. STEPPING: count every instruction (and interrupt entry) in *steps, and stop after one
// that leaves the PC where it began, as a caller running one instruction per call would see it.
// STALLS: the loop for instructions near a stall window (see stall_near); without TRACE and
// PROBE, it returns RUN_OTHER_LOOP when the other loop is the one to go on with. The traced
// and probed runs always check: their speed does not matter.
template <bool TRACE, bool PROBE, bool STEPPING, bool STALLS> int run_loop(uint64_t limit, uint64_t* steps) {
    using Bus = Core<PROBE, STEPPING, STALLS>;
    constexpr bool SWITCHES = !TRACE && !PROBE;
    static_assert(SWITCHES || STALLS, "only the plain runs leave out the stall check");
    const auto other_loop_due = [](uint64_t at) { return SWITCHES && stall_near(at) != STALLS; };
    cpu.run_limit = limit;
    if (cpu.cycle >= limit) return RUN_LIMIT;
    // cycle and pc live here while the loop runs; `cpu` holds them again whenever it returns.
    uint64_t cycle = cpu.cycle;
    uint16_t pc = cpu.pc;
    // After an ordinary instruction the poll sees I as it is; only CLI, SEI, PLP and the
    // caller leave a different value in poll_i. Tracking which holds spares a store per instruction.
    bool poll_stored = true;
    auto poll_i = [&] { return poll_stored ? cpu.poll_i : cpu.flag_i; };
    uint64_t stepped = 0;
    auto leave = [&](int result) {
        cpu.cycle = cycle;
        cpu.pc = pc;
        if (!poll_stored) cpu.poll_i = cpu.flag_i;
        if constexpr (STEPPING) *steps += stepped;
        return result;
    };
    // After each step of a stepping run: true when the step left the PC where it began.
    auto stuck = [&](uint16_t pc_before) {
        if constexpr (STEPPING) {
            ++stepped;
            return pc == pc_before;
        }
        return false;
    };
    // An interrupt entry; returns the pc it began at. It does not call `stuck` itself: a lambda
    // within a lambda kept pc and the step count out of registers.
    auto interrupt = [&](uint16_t vector) {
        const uint16_t pc_before = pc;
        Bus core{cycle, pc};
        core.interrupt(vector);
        cycle = core.cycle;
        pc = core.pc;
        poll_stored = true;
        return pc_before;
    };
    do {
        // One test for everything rare at an instruction boundary; the details follow inside.
        if (cycle >= machine.next_event_cycle || (machine.nmi_pending | machine.irq_line) != 0 ||
            pc == cpu.hooks.trap_pc || other_loop_due(cycle) || TRACE) [[unlikely]] {
            if (cycle >= machine.next_event_cycle) events_update(cycle);
            // Interrupt entries read too: they run in the loop that suits the stall window.
            if (other_loop_due(cycle)) return leave(RUN_OTHER_LOOP);

            if (machine.nmi_pending && cycle >= machine.nmi_since + INTERRUPT_LATENCY) {
                machine.nmi_pending = 0;
                if (stuck(interrupt(NMI_VECTOR))) return leave(RUN_LIMIT);
                continue;
            }
            if (machine.irq_line && !poll_i() && cycle >= machine.irq_since + INTERRUPT_LATENCY) {
                if (cpu.hooks.serves_irq != nullptr && cpu.hooks.serves_irq()) return leave(RUN_DRIVER_IRQ);
                if (stuck(interrupt(IRQ_VECTOR))) return leave(RUN_LIMIT);
                continue;
            }
            if (pc == cpu.hooks.trap_pc) {
                const TrapAction action = cpu.hooks.at_trap();
                if (action == TRAP_RETURN) return leave(RUN_RETURNED);
                if (action == TRAP_IDLE) {
                    // No bus access until something can happen.
                    const uint64_t wake = next_wakeup(poll_i());
                    cycle = cycle < wake ? wake : cycle + 1;
                    continue;
                }
            }
            if constexpr (TRACE) {
                // The last line printed: the rest of the run needs no trace check at all.
                if (trace_count == 0) return leave(RUN_OTHER_LOOP);
                --trace_count;
                print_trace(cycle, pc, cpu.a, cpu.x, cpu.y, cpu.s, cpu_get_status(false));
            }
        }
        const uint16_t pc_before = pc;
        Bus core{cycle, pc};
        const uint8_t opcode = core.fetch(pc);
        ++core.pc;
        const Flow flow = core.execute(opcode);
        cycle = core.cycle;
        pc = core.pc;
        poll_stored = flow != CONTINUE;
        if (flow == JAMMED) [[unlikely]] {
            return leave(RUN_JAM);
        }
        if (stuck(pc_before)) [[unlikely]]
            return leave(RUN_LIMIT);
    } while (cycle < limit);
    return leave(RUN_LIMIT);
}

// The run through the loops: traced while trace_count lasts, then with or without the stall
// check as the next window comes near or goes.
template <bool PROBE, bool STEPPING = false> int run_core(uint64_t limit, uint64_t* steps = nullptr) {
    for (;;) {
        int result;
        if (trace_count != 0) [[unlikely]] {
            result = run_loop<true, PROBE, STEPPING, true>(limit, steps);
        } else if (PROBE || stall_near(cpu.cycle)) {
            result = run_loop<false, PROBE, STEPPING, true>(limit, steps);
        } else {
            result = run_loop<false, false, STEPPING, false>(limit, steps);
        }
        if (result != RUN_OTHER_LOOP) return result;
    }
}

#undef ALWAYS_INLINE

}  // namespace

void cpu_reset() { cpu = CpuState{}; }

int cpu_run(uint64_t limit) { return run_core<false>(limit); }

int cpu_run_steps(uint64_t limit, uint64_t* steps) { return run_core<false, true>(limit, steps); }

int cpu_run_probed(uint64_t limit, BusProbe probe) {
    active_probe = probe;
    const int result = run_core<true>(limit);
    active_probe = nullptr;
    return result;
}

uint8_t cpu_get_status(bool with_break) {
    return pack_status(cpu.n_value, cpu.z_value, cpu.flag_c, cpu.flag_v, cpu.flag_d, cpu.flag_i, with_break);
}

void cpu_set_status(uint8_t p) {
    cpu.n_value = p;
    cpu.z_value = static_cast<uint8_t>(~p & P_ZERO);
    cpu.flag_c = p & P_CARRY;
    cpu.flag_v = (p & P_OVERFLOW) ? 1 : 0;
    cpu.flag_d = (p & P_DECIMAL) ? 1 : 0;
    cpu.flag_i = (p & P_IRQ_DISABLE) ? 1 : 0;
}
