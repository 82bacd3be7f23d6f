#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/memory.h"
#include "runner/cputest.h"

#ifndef TESTDATA_DIR
#error "TESTDATA_DIR must point at the shared test material"
#endif

namespace {

struct Outcome {
    int status;
    std::string report;
};

// Runs the CPU test mode on a temporary file holding `bytes`.
Outcome run_test(const std::vector<uint8_t>& bytes, const RunnerOptions& options) {
    std::FILE* file = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Moves back to the first byte, which C also requires between writing and reading the same
    // stream.
    std::rewind(file);
    testing::internal::CaptureStdout();
    const int status = cputest_run(options, file);
    return {status, testing::internal::GetCapturedStdout()};
}

// A program at $0400 of the given bytes in an otherwise empty image loaded at $0000.
std::vector<uint8_t> image_with_program(std::initializer_list<uint8_t> program) {
    std::vector<uint8_t> image(0x0400 + program.size(), 0x00);
    std::copy(program.begin(), program.end(), image.begin() + 0x0400);
    return image;
}

std::string line(const std::string& report, int index) {
    size_t start = 0;
    // Each round steps past one newline, so the report must hold at least `index` of them: a
    // failed find returns npos, and npos + 1 wraps to 0, the first line again. A last line without
    // a newline still works, because substr clips the huge length to the end.
    for (int i = 0; i < index; ++i) start = report.find('\n', start) + 1;
    return report.substr(start, report.find('\n', start) - start);
}

// The seconds and MHz figures vary; compare the line up to them.
std::string before_timing(const std::string& text) { return text.substr(0, text.find(" (")); }

TEST(CpuTestMode, SelfJumpAtTheSuccessAddressPasses) {
    RunnerOptions options;
    options.has_success_address = true;
    options.success_address = 0x0402;
    // Two NOPs of 2 cycles and one JMP of 3 give the 3 instructions and 7 cycles below. The jump
    // at $0402 targets itself, which is how a program signals its end. The size is $0400 + 5 =
    // 1029 bytes.
    const Outcome outcome = run_test(image_with_program({0xEA, 0xEA, 0x4C, 0x02, 0x04}), options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(line(outcome.report, 0), "1029 Bytes ab $0000 geladen, Start $0400");
    EXPECT_EQ(before_timing(line(outcome.report, 1)), "steht bei PC=$0402 nach 3 Befehlen und 7 Zyklen");
    EXPECT_EQ(line(outcome.report, 2), "Erfolgsadresse $0402: erreicht");
}

TEST(CpuTestMode, JamStopsWithoutCountingTheJam) {
    RunnerOptions options;
    options.has_success_address = true;
    options.success_address = 0x0402;
    // The NOP counts as one instruction of 2 cycles. Opcode $02 at $0401 adds one cycle but no
    // instruction, hence 1 and 3. The stop at $0401 misses the success address $0402, so the
    // status is 1.
    const Outcome outcome = run_test(image_with_program({0xEA, 0x02}), options);
    EXPECT_EQ(outcome.status, 1);
    const std::string report_line = line(outcome.report, 1);
    EXPECT_EQ(before_timing(report_line), "steht bei PC=$0401 nach 1 Befehlen und 3 Zyklen");
    EXPECT_EQ(report_line.substr(report_line.size() - 6), " - JAM");
    EXPECT_EQ(line(outcome.report, 2), "Erfolgsadresse $0402: NICHT erreicht");
}

TEST(CpuTestMode, ErrorByteDecidesToo) {
    struct Case {
        uint8_t error_byte;
        int status;
        const char* verdict;
    };
    // The program stops at its success address in both cases, so the error byte alone decides the
    // status: 0 passes, 7 fails.
    const Case cases[] = {{0x00, 0, "Fehlerbyte $0200 = $00: bestanden"}, {0x07, 1, "Fehlerbyte $0200 = $07: FEHLER"}};
    for (const Case& c : cases) {
        RunnerOptions options;
        options.has_success_address = true;
        options.success_address = 0x0400;
        options.has_error_byte_address = true;
        options.error_byte_address = 0x0200;
        std::vector<uint8_t> image = image_with_program({0x4C, 0x00, 0x04});
        image[0x0200] = c.error_byte;
        const Outcome outcome = run_test(image, options);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(line(outcome.report, 2), "Erfolgsadresse $0400: erreicht");
        EXPECT_EQ(line(outcome.report, 3), c.verdict);
    }
}

// Loading at $FFFF also sets the BRK vector's high byte: the BRK at $0400 lands on $5A00, where
// the next BRK jumps to itself and ends the run.
TEST(CpuTestMode, LoadAtTheTopLoadsOneByte) {
    RunnerOptions options;
    options.test_load_address = 0xFFFF;
    options.test_start_address = 0x0400;
    options.has_error_byte_address = true;
    options.error_byte_address = 0xFFFF;
    const Outcome outcome = run_test({0x5A, 0x5B, 0x5C}, options);
    EXPECT_EQ(line(outcome.report, 0), "1 Bytes ab $FFFF geladen, Start $0400");
    EXPECT_EQ(line(outcome.report, 2), "Fehlerbyte $FFFF = $5A: FEHLER");
    EXPECT_EQ(outcome.status, 1);
}

TEST(CpuTestMode, TraceShowsTheFirstInstructions) {
    RunnerOptions options;
    options.trace_count = 3;
    testing::internal::CaptureStderr();
    run_test(image_with_program({0xA9, 0x30, 0x85, 0x01, 0xEA, 0x4C, 0x05, 0x04}), options);
    const std::string trace = testing::internal::GetCapturedStderr();
    // A line shows the state before its instruction runs: cycle, PC, three raw bytes from PC
    // whatever the instruction length, then the registers. LDA # takes 2 cycles and STA zero page
    // 3, so the lines start at 0, 2 and 5. The $01 column is expected to stay at 37 even after the
    // STA to $01.
    EXPECT_EQ(trace,
              "         0 0400  A9 30 85  A=00 X=00 Y=00 S=FF P=24 $01=37\n"
              "         2 0402  85 01 EA  A=30 X=00 Y=00 S=FF P=24 $01=37\n"
              "         5 0404  EA 4C 05  A=30 X=00 Y=00 S=FF P=24 $01=37\n");
}

TEST(CpuTestMode, FunctionalTestReachesItsSuccessAddress) {
    const char* path = TESTDATA_DIR "/cpu/6502_functional_test.bin";
    std::FILE* file = std::fopen(path, "rb");
    // A fatal assertion, because the run below cannot go on without the file.
    ASSERT_NE(file, nullptr) << "missing test material: " << path;
    RunnerOptions options;
    options.has_success_address = true;
    options.success_address = 0x3469;
    testing::internal::CaptureStdout();
    const int status = cputest_run(options, file);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(line(report, 2), "Erfolgsadresse $3469: erreicht");
}

}  // namespace
