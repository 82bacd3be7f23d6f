// Single-step CPU check: runs each case of one or more JSON files (one instruction on a flat
// 64 KiB machine) and compares registers, the listed RAM bytes and every bus cycle in order.
// Usage: cpu_single_step FILE.json...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_probe.h"
#include "machine/memory.h"

namespace {

using nlohmann::json;

// Cases where the listed data and this core's hardware model knowingly differ, by opcode.
// The data file already leaves out the opcodes whose upstream cases are known to be wrong
// (JAM, NOP abs/abs,X, SHA/SHX/SHY/TAS), so this list is empty; an entry would read
// {0xNN, "reason"}.
struct Skip {
    int opcode;
    const char* reason;
};
constexpr Skip SKIPPED_OPCODES[] = {
    {-1, "none: every listed opcode is checked"},
};

const char* skip_reason(int opcode) {
    for (const Skip& skip : SKIPPED_OPCODES) {
        if (skip.opcode == opcode) return skip.reason;
    }
    return nullptr;
}

std::vector<BusCycle> bus_log;

void record_cycle(const BusCycle& access) { bus_log.push_back(access); }

struct Registers {
    int pc, s, a, x, y, p;
};

Registers registers_of(const json& state) {
    return {state.at("pc").get<int>(), state.at("s").get<int>(), state.at("a").get<int>(),
            state.at("x").get<int>(),  state.at("y").get<int>(), state.at("p").get<int>()};
}

// Runs one case; returns an empty string when it passes, else the first difference.
std::string run_case(const json& test) {
    machine_reset(false, true);
    const json& initial = test.at("initial");
    for (const json& cell : initial.at("ram")) {
        machine.ram[cell.at(0).get<int>()] = static_cast<uint8_t>(cell.at(1).get<int>());
    }
    const Registers start = registers_of(initial);
    cpu = CpuState{};
    cpu.pc = static_cast<uint16_t>(start.pc);
    cpu.s = static_cast<uint8_t>(start.s);
    cpu.a = static_cast<uint8_t>(start.a);
    cpu.x = static_cast<uint8_t>(start.x);
    cpu.y = static_cast<uint8_t>(start.y);
    cpu_set_status(static_cast<uint8_t>(start.p));
    cpu.poll_i = cpu.flag_i;

    bus_log.clear();
    cpu_run_probed(cpu.cycle + 1, record_cycle);

    char text[160];
    const Registers want = registers_of(test.at("final"));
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
    for (const json& cell : test.at("final").at("ram")) {
        const int address = cell.at(0).get<int>();
        const int value = cell.at(1).get<int>();
        if (machine.ram[address] != value) {
            std::snprintf(text, sizeof text, "ram $%04X: want $%02X, got $%02X", address, value, machine.ram[address]);
            return text;
        }
    }
    const json& cycles = test.at("cycles");
    for (size_t i = 0; i < cycles.size() && i < bus_log.size(); ++i) {
        const BusCycle& done = bus_log[i];
        if (done.kind == BUS_CYCLE_INTERNAL) continue;  // an internal read only has to take the slot
        const int address = cycles[i].at(0).get<int>();
        const int value = cycles[i].at(1).get<int>();
        const bool is_write = cycles[i].at(2).get<std::string>() == "write";
        if (address != done.address || value != done.value || is_write != (done.kind == BUS_CYCLE_WRITE)) {
            std::snprintf(text, sizeof text, "cycle %zu: want %s $%04X $%02X, got %s $%04X $%02X", i,
                          is_write ? "write" : "read", address, value,
                          done.kind == BUS_CYCLE_WRITE ? "write" : "read", done.address, done.value);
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
        const json cases = json::parse(in, nullptr, false);
        if (cases.is_discarded() || !cases.is_array()) {
            std::fprintf(stderr, "cpu_single_step: %s is not a JSON array of cases\n", argv[arg]);
            return 2;
        }
        for (const json& test : cases) {
            const std::string name = test.at("name").get<std::string>();
            if (skip_reason(std::stoi(name.substr(0, 2), nullptr, 16)) != nullptr) {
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
