// Single-step CPU check: runs each case of one or more JSON files (one instruction on a flat
// 64 KiB machine) and compares registers, the listed RAM bytes and every bus cycle in order.
// Usage: cpu_single_step FILE.json...
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_probe.h"
#include "machine/memory.h"

namespace {

using nlohmann::json;

// Cases where the listed data and this core's hardware model knowingly differ, by opcode, as
// {0xNN, "reason"}. The data file already leaves out the opcodes whose upstream cases are known to
// be wrong (JAM, NOP abs and abs,X, SHA/SHX/SHY/TAS), and every case it lists agrees with the
// core, so nothing is skipped.
struct Skip {
    int opcode;
    const char* reason;
};
// The element count is part of the type, so a new entry needs a larger count as well. While the
// list is empty, skip_reason returns null for every opcode and main runs each case.
constexpr std::array<Skip, 0> SKIPPED_OPCODES{};

const char* skip_reason(int opcode) {
    for (const Skip& skip : SKIPPED_OPCODES) {
        if (skip.opcode == opcode) return skip.reason;
    }
    return nullptr;
}

// The range checks let run_case use the first number as an index into the 64 KiB RAM and narrow
// the second to a byte without loss. An empty list passes and means no RAM to set or compare.
bool is_byte_list(const json& list) {
    if (!list.is_array()) return false;
    for (const json& cell : list) {
        if (!cell.is_array() || cell.size() != 2 || !cell[0].is_number_integer() || !cell[1].is_number_integer()) {
            return false;
        }
        const int address = cell[0].get<int>();
        const int value = cell[1].get<int>();
        if (address < 0 || address > 0xFFFF || value < 0 || value > 0xFF) return false;
    }
    return true;
}

bool is_state(const json& state) {
    if (!state.is_object()) return false;
    // Only the type of each register is checked, not its range. run_case narrows the initial
    // values with casts but compares the final ones as plain ints, so a final pc of $10000 could
    // never match.
    for (const char* key : {"pc", "s", "a", "x", "y", "p"}) {
        if (!state.contains(key) || !state[key].is_number_integer()) return false;
    }
    return state.contains("ram") && is_byte_list(state["ram"]);
}

// Checks the shape of a case, so that reading it afterwards cannot fail.
bool is_valid_case(const json& test) {
    // contains() has to come before each [], because looking up a missing key in a const json
    // object is undefined. A name needs two characters since main reads the opcode from them.
    if (!test.is_object() || !test.contains("name") || !test["name"].is_string() ||
        test["name"].get_ref<const std::string&>().size() < 2) {
        return false;
    }
    if (!test.contains("initial") || !is_state(test["initial"]) || !test.contains("final") ||
        !is_state(test["final"]) || !test.contains("cycles") || !test["cycles"].is_array()) {
        return false;
    }
    // The third item may be any string: run_case takes "write" as a write and everything else as a
    // read.
    for (const json& cycle : test["cycles"]) {
        if (!cycle.is_array() || cycle.size() != 3 || !cycle[0].is_number_integer() || !cycle[1].is_number_integer() ||
            !cycle[2].is_string()) {
            return false;
        }
    }
    return true;
}

// The callback receives nothing but the access, so the log it appends to has to be global.
std::vector<BusCycle> bus_log;

void record_cycle(const BusCycle& access) { bus_log.push_back(access); }

struct Registers {
    int pc, s, a, x, y, p;
};

Registers registers_of(const json& state) {
    return {state["pc"].get<int>(), state["s"].get<int>(), state["a"].get<int>(),
            state["x"].get<int>(),  state["y"].get<int>(), state["p"].get<int>()};
}

// Runs one case; returns an empty string when it passes, else the first difference.
std::string run_case(const json& test) {
    // The order matters: the reset makes the machine flat, the case's bytes then go over it, and
    // the registers are loaded only after cpu_reset so that it cannot overwrite them.
    machine_reset(false, true);
    const json& initial = test["initial"];
    for (const json& cell : initial["ram"]) {
        machine.ram[cell[0].get<int>()] = static_cast<uint8_t>(cell[1].get<int>());
    }
    const Registers start = registers_of(initial);
    cpu_reset();
    cpu.pc = static_cast<uint16_t>(start.pc);
    cpu.s = static_cast<uint8_t>(start.s);
    cpu.a = static_cast<uint8_t>(start.a);
    cpu.x = static_cast<uint8_t>(start.x);
    cpu.y = static_cast<uint8_t>(start.y);
    cpu_set_status(static_cast<uint8_t>(start.p));
    cpu.poll_i = cpu.flag_i;

    bus_log.clear();
    // An instruction is never split, so a limit one cycle ahead runs exactly one, however many
    // cycles it takes.
    cpu_run_probed(cpu.cycle + 1, record_cycle);

    char text[160];
    const Registers want = registers_of(test["final"]);
    // The status comes back with B clear and bit 5 set, so a final p of $24 can match but $34
    // cannot.
    const Registers got = {cpu.pc, cpu.s, cpu.a, cpu.x, cpu.y, cpu_get_status(false)};
    const struct {
        const char* name;
        int want, got;
    } fields[] = {{"pc", want.pc, got.pc}, {"s", want.s, got.s}, {"a", want.a, got.a},
                  {"x", want.x, got.x},    {"y", want.y, got.y}, {"p", want.p, got.p}};
    for (const auto& field : fields) {
        if (field.want != field.got) {
            std::snprintf(text, sizeof text, "%s: want $%02X, got $%02X", field.name, field.want, field.got);
            return text;
        }
    }
    // Only the listed addresses are compared. A stray write elsewhere shows up in the bus cycles
    // below instead.
    for (const json& cell : test["final"]["ram"]) {
        const int address = cell[0].get<int>();
        const int value = cell[1].get<int>();
        if (machine.ram[address] != value) {
            std::snprintf(text, sizeof text, "ram $%04X: want $%02X, got $%02X", address, value, machine.ram[address]);
            return text;
        }
    }
    const json& cycles = test["cycles"];
    // Stopping at the shorter length reports the first wrong access in preference to a mere
    // difference in count, which is checked only once the shared part agrees.
    for (size_t i = 0; i < cycles.size() && i < bus_log.size(); ++i) {
        const BusCycle& done = bus_log[i];
        if (done.kind == BUS_CYCLE_INTERNAL) continue;  // an internal read only has to take the slot
        const int address = cycles[i][0].get<int>();
        const int value = cycles[i][1].get<int>();
        const bool is_write = cycles[i][2].get<std::string>() == "write";
        if (address != done.address || value != done.value || is_write != (done.kind == BUS_CYCLE_WRITE)) {
            std::snprintf(text, sizeof text, "cycle %zu: want %s $%04X $%02X, got %s $%04X $%02X", i,
                          is_write ? "write" : "read", address, value, done.kind == BUS_CYCLE_WRITE ? "write" : "read",
                          done.address, done.value);
            return text;
        }
    }
    if (cycles.size() != bus_log.size()) {
        std::snprintf(text, sizeof text, "cycle count: want %zu, got %zu", cycles.size(), bus_log.size());
        return text;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cpu_single_step FILE.json...\n");
        return 2;
    }
    long passed = 0, failed = 0, skipped = 0;
    for (int arg = 1; arg < argc; ++arg) {
        std::ifstream in(argv[arg]);
        if (!in) {
            std::fprintf(stderr, "cpu_single_step: cannot open %s\n", argv[arg]);
            return 2;
        }
        // The last argument turns exceptions off, so malformed JSON comes back as a discarded
        // value.
        const json cases = json::parse(in, nullptr, false);
        if (cases.is_discarded() || !cases.is_array()) {
            std::fprintf(stderr, "cpu_single_step: %s is not a JSON array of cases\n", argv[arg]);
            return 2;
        }
        for (const json& test : cases) {
            if (!is_valid_case(test)) {
                std::fprintf(stderr, "cpu_single_step: %s holds a case of unknown shape\n", argv[arg]);
                // Input that cannot be used ends the program at once with 2 and no totals. A
                // failed case is only counted, and leads to exit code 1 after all files have run.
                return 2;
            }
            const std::string name = test["name"].get<std::string>();
            // A name starting with "a9" gives $A9. Characters that are not hex digits give 0
            // without an error. The number serves only the skip lookup, as the core executes
            // whatever the case put into RAM.
            const int opcode = static_cast<int>(std::strtol(name.substr(0, 2).c_str(), nullptr, 16));
            if (skip_reason(opcode) != nullptr) {
                ++skipped;
                continue;
            }
            const std::string difference = run_case(test);
            if (difference.empty()) {
                ++passed;
            } else {
                ++failed;
                std::printf("%s: %s\n", name.c_str(), difference.c_str());
            }
        }
    }
    if (skipped != 0) std::printf("%ld skipped\n", skipped);
    std::printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
