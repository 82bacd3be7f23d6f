/*
 * Tests the event stream writer in its binary and text forms. The writer keeps its state in the
 * global sje, so a test opens it on a temporary file, sets the window and other fields, records
 * writes, ends the stream and only then reads the file back. Binary events carry the cycles since
 * the previous event, text events the absolute cycle. Further tests cover the register snapshot at
 * a late start, the buffer boundaries and a failing device.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/writer.h"

namespace {

// Turns a writer error into a message and an exit code that a death test can check. EPIPE counts
// as a normal end and gives 0.
[[noreturn]] void exit_with_error(int error) {
    std::fprintf(stderr, "error %d\n", error);
    std::_Exit(error == EPIPE ? 0 : 1);
}

// Opens the writer on a temporary file and returns everything it wrote once closed.
class WriterTest : public ::testing::Test {
  protected:
    // The fields are set after sje_open, and last_cycle equals the start so that the first delta
    // counts from there. The default end is the largest 64-bit value, which leaves the window
    // open.
    void open(bool text_mode, uint64_t start = 0, uint64_t end = ~uint64_t{0}) {
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        sje_open(file, false, text_mode, exit_with_error);
        sje.start_cycle = start;
        sje.end_cycle = end;
        sje.last_cycle = start;
        sje.shadow_chips = 1;
        // This stores a pointer to the fixture's array, so register values a test sets after open
        // still reach the snapshot.
        sje.shadow[0] = shadow;
    }
    // Call this once, as the last step: it flushes the writer's buffer into the file, reads it
    // from the start and closes it.
    std::string contents() {
        sje_flush();
        std::rewind(file);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
        std::fclose(file);
        return out;
    }
    std::FILE* file = nullptr;
    uint8_t shadow[SJE_REGISTERS] = {};
};

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// 300 is 2 * 128 + 44: the low group 44 gets the continuation bit and becomes 0xAC, then 0x02
// follows. 64 bits need ten groups of seven, hence the ten-byte output array.
TEST(Leb128, EncodesGroupsOfSevenBits) {
    struct Case {
        uint64_t value;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {~uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        uint8_t out[10];
        int n = leb128_encode(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.encoded) << c.value;
    }
}

// After the tag comes the header length 2, low byte first, then the text. The first event is delta
// 300 (AC 02), chip 1 and register 4 packed as 1 << 5 | 4 = 0x24, and the value. The second shares
// its cycle, so its delta is 0. The end is delta 427 - 300 = 127 and the marker 0x7F, and it does
// not count as an event.
TEST_F(WriterTest, BinaryHeaderEventsAndEnd) {
    open(false);
    sje_write_header("{}", 2);
    sje_record_write(300, 1, 4, 0x41);
    sje_record_write(300, 0, 0x18, 0x0F);
    sje_write_end(427);
    EXPECT_EQ(contents(),
              bytes({'S', 'J', 'E', '1', 2, 0, '{', '}', 0xAC, 0x02, 0x24, 0x41, 0x00, 0x18, 0x0F, 0x7F, 0x7F}));
    EXPECT_EQ(sje.event_count, 2u);
}

TEST_F(WriterTest, TextFormCarriesAbsoluteTimes) {
    open(true);
    sje_write_header("{}", 2);
    sje_record_write(12345, 0, 0x18, 0x0F);
    sje_record_write(20000, 2, 0x01, 0xA0);
    sje_write_end(30000);
    EXPECT_EQ(contents(), "# {}\n12345 0 18 0F\n20000 2 01 A0\n# ende 30000\n");
}

// The window includes its start and excludes its end: 100 is kept, 200 is dropped.
TEST_F(WriterTest, WindowDropsWritesOutsideIt) {
    open(true, 100, 200);
    sje_record_write(99, 0, 1, 1);
    sje_record_write(100, 0, 2, 2);
    sje_record_write(199, 0, 3, 3);
    sje_record_write(200, 0, 4, 4);
    sje_write_end(200);
    EXPECT_EQ(contents(), "100 0 02 02\n199 0 03 03\n# ende 200\n");
}

TEST_F(WriterTest, LateStartWritesSnapshotBeforeFirstEvent) {
    open(false, 1000, 5000);
    shadow[0] = 0x11;
    shadow[24] = 0x1F;
    sje.snapshot_pending = true;
    sje_record_write(1500, 0, 4, 0x21);
    sje_write_end(5000);
    // The snapshot is one event per register with delta 0, so the first real write still counts
    // from the start: 1500 - 1000 = 500, encoded F4 03. The 25 snapshot events and that write make
    // 26.
    std::string expected;
    for (int reg = 0; reg < SJE_REGISTERS; ++reg) {
        expected += bytes({0x00, reg, reg == 0 ? 0x11 : reg == 24 ? 0x1F : 0});
    }
    expected += bytes({0xF4, 0x03, 0x04, 0x21});  // 500 cycles after the start
    expected += bytes({0xAC, 0x1B, 0x7F});        // 3500 cycles to the end
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(sje.event_count, 26u);
}

// Start and end are equal, so no write can fall inside the window, yet all registers from 00 to 18
// hex must appear before the end line.
TEST_F(WriterTest, SnapshotIsWrittenEvenWithoutWritesInWindow) {
    open(true, 10, 10);
    sje.snapshot_pending = true;
    sje_record_write(10, 0, 1, 1);  // at the end: outside the window
    sje_write_end(10);
    std::string out = contents();
    EXPECT_EQ(out.rfind("10 0 00 00\n", 0), 0u);
    EXPECT_NE(out.find("10 0 18 00\n# ende 10\n"), std::string::npos);
}

TEST_F(WriterTest, BufferHandsOverPiecesOfAtMost4096Bytes) {
    open(false);
    std::string big(10000, 'x');
    sje_append(big.data(), big.size());
    // Only the remainder stays buffered; with 4096 bytes that is 10000 - 2 * 4096 = 1808. It has
    // to be checked before contents() flushes it.
    EXPECT_EQ(sje.fill, 10000u % SJE_BUFFER_SIZE);
    EXPECT_EQ(contents(), big);
}

// Events go straight into the buffer while the longest one fits; near its end they take the
// piecewise path. Either way the stream is the plain concatenation of the encoded events.
TEST_F(WriterTest, EventsAcrossTheBufferEndKeepTheirBytes) {
    open(false);
    // The values sit around the points where the encoding grows: 127 takes one byte, 128 two,
    // 16384 three. The two large ones take six and eight. The 375 rounds sum to less than 2^59, so
    // cycle does not overflow.
    const uint64_t deltas[] = {0, 1, 127, 128, 16383, 16384, uint64_t{1} << 35, (uint64_t{1} << 50) + 5};
    std::string expected;
    uint64_t cycle = 0;
    const int events = 3000;  // about 14 KB: the buffer fills several times at varying offsets
    for (int i = 0; i < events; ++i) {
        const uint64_t delta = deltas[i % 8];
        cycle += delta;
        const int chip = i % 3, reg = i % SJE_REGISTERS;
        sje_record_write(cycle, chip, reg, static_cast<uint8_t>(i));
        uint8_t encoded[10];
        // Encoding happens while the arguments are evaluated, before append reads the array.
        expected.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(leb128_encode(delta, encoded)));
        expected += static_cast<char>(chip << 5 | reg);
        expected += static_cast<char>(i);
    }
    EXPECT_EQ(sje.event_count, static_cast<uint64_t>(events));
    EXPECT_EQ(sje.fill, expected.size() % SJE_BUFFER_SIZE);
    EXPECT_EQ(contents(), expected);
}

// On Linux each write to /dev/full fails with ENOSPC, number 28. The calls run in a child process,
// which must leave through exit_with_error.
TEST(WriterErrors, FullDeviceIsAWriteError) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EXIT(
        {
            sje_open(full, true, false, exit_with_error);
            sje_write_header("{}", 2);
            sje_write_end(0);
        },
        ::testing::ExitedWithCode(1), "error 28");
}

}  // namespace
