/*
 * Checks that CYCLE_NONE exceeds even cycle 2^63, so it can stand for never.
 */
#include <gtest/gtest.h>

#include "machine/cycles.h"

TEST(Cycles, NoneComparesAboveEveryCycle) { EXPECT_GT(CYCLE_NONE, uint64_t{1} << 63); }
