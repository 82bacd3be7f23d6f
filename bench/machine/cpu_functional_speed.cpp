// Emulated MHz on the 6502 functional test, median of five runs each:
//   report    - cputest_run itself, timed the way its report line times it (the core steps and
//               counts the instructions itself);
//   per call  - one cpu_run call per instruction, what each call's entry and exit cost;
//   one call  - the whole test in a single cpu_run call, as the tune driver runs the CPU.
// Usage: cpu_functional_speed [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "machine/cpu.h"
#include "machine/memory.h"
#include "runner/cputest.h"

namespace {

constexpr const char* FUNCTIONAL_TEST = TESTDATA_DIR "/cpu/6502_functional_test.bin";
constexpr uint16_t START = 0x0400;
constexpr uint16_t SUCCESS = 0x3469;

double seconds_since(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

double mhz(uint64_t cycles, double seconds) { return seconds > 0 ? cycles / seconds / 1e6 : 0.0; }

double run_report() {
    std::FILE* file = std::fopen(FUNCTIONAL_TEST, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cpu_functional_speed: cannot open %s\n", FUNCTIONAL_TEST);
        std::exit(1);
    }
    RunnerOptions options;
    options.has_success_address = true;
    options.success_address = SUCCESS;
    const std::clock_t start = std::clock();
    if (cputest_run(options, file) != 0) {
        std::fprintf(stderr, "cpu_functional_speed: functional test failed\n");
        std::exit(1);
    }
    return mhz(cpu.cycle, seconds_since(start));
}

// The CPU test mode's start state, with the image in flat memory.
void start_functional_test(const std::vector<uint8_t>& image) {
    machine_reset(false, true);
    std::copy(image.begin(), image.end(), machine.ram);
    cpu = CpuState{};
    cpu.s = 0xFF;
    cpu.pc = START;
    cpu_set_status(0x24);
    cpu.poll_i = 1;
    trace_count = 0;
}

double checked_mhz(double seconds) {
    if (cpu.pc != SUCCESS) {
        std::fprintf(stderr, "cpu_functional_speed: stopped at $%04X\n", cpu.pc);
        std::exit(1);
    }
    return mhz(cpu.cycle, seconds);
}

// One instruction per call until the PC stops moving.
double run_per_call(const std::vector<uint8_t>& image) {
    start_functional_test(image);
    const std::clock_t start = std::clock();
    for (;;) {
        const uint16_t pc_before = cpu.pc;
        if (cpu_run(cpu.cycle + 1) == RUN_JAM || cpu.pc == pc_before) break;
    }
    const double seconds = seconds_since(start);
    return checked_mhz(seconds);
}

// The whole test in one call: the final JMP * fast-forwards to the limit.
constexpr uint64_t FUNCTIONAL_TEST_END = 96241367;

double run_one_call(const std::vector<uint8_t>& image) {
    start_functional_test(image);
    const std::clock_t start = std::clock();
    cpu_run(FUNCTIONAL_TEST_END);
    const double seconds = seconds_since(start);
    return checked_mhz(seconds);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The fastest run is the one least disturbed by other work on a shared machine.
double best(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::FILE* file = std::fopen(FUNCTIONAL_TEST, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cpu_functional_speed: cannot open %s\n", FUNCTIONAL_TEST);
        return 1;
    }
    std::vector<uint8_t> image(65536);
    image.resize(std::fread(image.data(), 1, image.size(), file));
    std::fclose(file);

    std::vector<double> report, per_call, one_call;
    for (int i = 0; i < runs; ++i) {  // interleaved, so that load from other work hits all three alike
        report.push_back(run_report());
        per_call.push_back(run_per_call(image));
        one_call.push_back(run_one_call(image));
    }
    std::printf("median of %d: report %.0f MHz, per call %.0f MHz, one call %.0f MHz\n", runs, median(report),
                median(per_call), median(one_call));
    std::printf("best of %d:   report %.0f MHz, per call %.0f MHz, one call %.0f MHz\n", runs, best(report),
                best(per_call), best(one_call));
    for (int i = 0; i < runs; ++i) {
        std::printf("run %d: report %.0f, per call %.0f, one call %.0f\n", i + 1, report[i], per_call[i], one_call[i]);
    }
    return 0;
}
