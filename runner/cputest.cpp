#include "runner/cputest.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace {

constexpr size_t ADDRESS_SPACE = 65536;
// The run stops before the first instruction that would start at this cycle or later.
constexpr uint64_t LAST_START_CYCLE = 19999999999ULL;
constexpr uint8_t INITIAL_STACK_POINTER = 0xFF;
constexpr uint8_t INITIAL_STATUS = 0x24;  // I set, bit 5 set
constexpr double MICROSECONDS_PER_SECOND = 1000000.0;
constexpr double CYCLES_PER_MHZ = 1000000.0;

// Processor time in microseconds (POSIX fixes CLOCKS_PER_SEC at one million), kept to 32 bits:
// the report takes the difference of two readings as a signed 32-bit number.
static_assert(CLOCKS_PER_SEC == 1000000);
uint32_t processor_microseconds() { return static_cast<uint32_t>(std::clock()); }

}  // namespace

CpuTestResult cputest_run(const RunnerOptions& options, std::FILE* file, int* error) {
    machine_reset(false, true);
    const size_t room = ADDRESS_SPACE - options.test_load_address;
    errno = 0;
    const size_t loaded = std::fread(machine.ram + options.test_load_address, 1, room, file);
    // A directory opens for reading on this platform and only its read fails.
    const bool read_failed = std::ferror(file) != 0;
    const int read_error = errno != 0 ? errno : EIO;
    std::fclose(file);
    if (read_failed) {
        if (error != nullptr) *error = read_error;
        return CPUTEST_READ_FAILED;
    }

    cpu_reset();
    cpu.s = INITIAL_STACK_POINTER;
    cpu.pc = options.test_start_address;
    cpu_set_status(INITIAL_STATUS);
    cpu.poll_i = 1;
    trace_count = options.trace_count;

    const uint32_t start_time = processor_microseconds();
    // One instruction after another until a jam, an instruction that jumps or branches to itself,
    // or the budget: the core steps and counts by itself rather than being called per instruction.
    uint64_t instructions = 0;
    cpu_run_steps(LAST_START_CYCLE + 1, &instructions);
    const int32_t elapsed = static_cast<int32_t>(processor_microseconds() - start_time);
    const double seconds = elapsed / MICROSECONDS_PER_SECOND;
    const double mhz = seconds > 0 ? static_cast<double>(cpu.cycle) / seconds / CYCLES_PER_MHZ : 0.0;

    std::printf("%zu Bytes ab $%04lX geladen, Start $%04lX\n", loaded,
                static_cast<unsigned long>(options.test_load_address),
                static_cast<unsigned long>(options.test_start_address));
    std::printf("steht bei PC=$%04X nach %llu Befehlen und %llu Zyklen (%.2f s, %.0f MHz)%s\n", cpu.pc,
                static_cast<unsigned long long>(instructions), static_cast<unsigned long long>(cpu.cycle), seconds, mhz,
                cpu.jammed ? " - JAM" : "");
    bool passed = true;
    if (options.has_success_address) {
        const bool reached = cpu.pc == options.success_address;
        std::printf("Erfolgsadresse $%04lX: %s\n", static_cast<unsigned long>(options.success_address),
                    reached ? "erreicht" : "NICHT erreicht");
        passed = passed && reached;
    }
    if (options.has_error_byte_address) {
        const uint8_t error_byte = machine.ram[options.error_byte_address];
        std::printf("Fehlerbyte $%04lX = $%02X: %s\n", static_cast<unsigned long>(options.error_byte_address),
                    error_byte, error_byte == 0 ? "bestanden" : "FEHLER");
        passed = passed && error_byte == 0;
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (error != nullptr) *error = errno != 0 ? errno : EIO;
        return CPUTEST_WRITE_FAILED;
    }
    return passed ? CPUTEST_PASSED : CPUTEST_FAILED;
}
