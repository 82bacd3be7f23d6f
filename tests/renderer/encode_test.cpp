/*
 * Checks how mixed sample values become signed output numbers, as one byte, as a coarse and fine
 * pair and as 16 bits, and how long the ring-out lasts for a given clock. Each test is a table of
 * inputs and exact results, with values far beyond the 16-bit range, infinities and NaN among
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/render.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE_VALUE = std::numeric_limits<double>::infinity();

// One step of the byte is 256, so 128.0 is half a step. The limit applies after rounding too:
// 32767 / 256 = 127.996 would round to 128 but gives 127.
TEST(Encoding, EightBitRoundsHalvesToEvenAndLimits) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 0},
        {127.9, 0},
        {128.0, 0},  // 0.5 rounds to the even 0
        {128.1, 1},
        {384.0, 2},  // 1.5 to 2
        {640.0, 2},  // 2.5 to 2
        {-128.0, 0},
        {-384.0, -2},
        {-129.0, -1},
        {32512.0, 127},
        {32767.0, 127},
        {98301.0, 127},
        {-32768.0, -127},  // never -128
        {-98304.0, -127},
        {INFINITE_VALUE, 127},
        {-INFINITE_VALUE, -127},
        {NOT_A_NUMBER, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_s8(c.value), c.expected) << c.value;
}

// The fine byte carries what rounding took from the coarse one. For 40000 the quotient is 156.25,
// the coarse byte stops at 127, and the rest of 29.25 * 63 is far above 127.
TEST(Encoding, FinePairIsCoarseByteAndSixtyThirdsOfAStep) {
    const struct {
        double value;
        int coarse;
        int fine;
    } cases[] = {
        {300.0, 1, 11},                                                // 1.171875: 0.171875 * 63 = 10.83
        {-300.0, -1, -11},      {0.0, 0, 0},          {128.0, 0, 32},  // 0.5: coarse to even 0, fine 31.5 to even 32
        {384.0, 2, -32},                                               // 1.5: coarse 2, fine -31.5 to -32
        {32767.0, 127, 63},   // 127.996: coarse limited to 127, rest 0.996 * 63 = 62.75
        {40000.0, 127, 127},  // the rest beyond the coarse limit clips the fine byte too
        {-40000.0, -127, -127}, {NOT_A_NUMBER, 0, 0},
    };
    for (const auto& c : cases) {
        // No case expects 99, so an output left unwritten shows up.
        std::int8_t coarse = 99;
        std::int8_t fine = 99;
        encode_fine(c.value, coarse, fine);
        EXPECT_EQ(coarse, c.coarse) << c.value;
        EXPECT_EQ(fine, c.fine) << c.value;
    }
}

// Unlike the 8-bit form, this one uses the full negative range down to -32768.
TEST(Encoding, SixteenBitTruncatesTowardZeroAndLimits) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 0},           {100.9, 100},       {-100.9, -100},          {0.5, 0},          {-0.5, 0},
        {32766.99, 32766},  {32767.0, 32767},   {32767.9, 32767},        {40000.0, 32767},  {-32768.0, -32768},
        {-32768.5, -32768}, {-98304.0, -32768}, {INFINITE_VALUE, 32767}, {NOT_A_NUMBER, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_s16(c.value), c.expected) << c.value;
}

// 1022727 / 2 = 511363.5 loses its half. Half of 1e30 does not fit 64 bits and must give the
// largest value, since converting such a double directly is undefined.
TEST(Encoding, TailIsHalfTheClockTruncated) {
    const struct {
        double clock;
        std::uint64_t cycles;
    } cases[] = {{985248, 492624}, {1022727, 511363}, {3.0, 1}, {1.0, 0}, {1e30, UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(tail_cycles(c.clock), c.cycles) << c.clock;
}

}  // namespace
