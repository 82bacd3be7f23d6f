/*
 * Tests the low-pass filter design and the decimator that runs on it. The design tests look at the
 * coefficients alone: cut-off, symmetry, gain and the response at single frequencies. The
 * decimator tests push blocks of samples through a Decimator and compare the results with
 * RingFilter, which takes one sample at a time, or with a steady level. Decimator and RingFilter
 * carry their history from block to block, so both are set up once per factor and must then get
 * the same samples in the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "renderer/decimator.h"
#include "test_support.h"

namespace {

TEST(FilterDesign, CutoffFollowsTheRate) {
    // Below 22050 the expected cut-off is 0.45 of the rate, so 8000 gives 3600; from 22050 on it
    // is fixed at 10000. The two neighbours pin the step: 22049 gives 9922.05, 22050 already
    // 10000.
    const struct {
        double rate;
        double cutoff;
    } cases[] = {{8000, 3600}, {20000, 9000}, {22049, 0.45 * 22049}, {22050, 10000}, {44100, 10000}, {96000, 10000}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cutoff_frequency(c.rate), c.cutoff) << c.rate;
}

// |H(f)| of the filter at `hz`, for the oversampled rate.
double response(const std::vector<float>& coefficients, double oversampled_rate, double hz) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        // Each coefficient is weighted by a unit vector turned further for each tap, which is the
        // Fourier sum at one frequency. At 0 Hz the sum is just that of the taps; abs() drops the
        // phase that the filter's delay adds.
        sum += static_cast<double>(coefficients[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * hz / oversampled_rate * static_cast<double>(i));
    }
    return std::abs(sum);
}

TEST(FilterDesign, SymmetricLowPassWithUnitGain) {
    const struct {
        double rate;
        int factor;
    } cases[] = {{22050, 4}, {44100, 2}, {20000, 4}, {8000, 8}, {22050, 3}};
    for (const auto& c : cases) {
        const std::vector<float> taps = design_lowpass(c.rate, c.factor);
        // 32 taps per step of the factor: 64 for factor 2, 256 for factor 8. The count is even, so
        // the mirrored pairs below cover every tap with no middle one left over.
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(32 * c.factor));
        double sum = 0.0;
        for (float t : taps) sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-6) << c.rate;
        for (std::size_t i = 0; i < taps.size() / 2; ++i) {
            EXPECT_NEAR(taps[i], taps[taps.size() - 1 - i], 1e-7) << c.rate << " tap " << i;
        }
        // Pass band flat, and well down an octave above the cut-off (Blackman: beyond 70 dB).
        const double oversampled = c.rate * c.factor;
        const double cutoff = cutoff_frequency(c.rate);
        EXPECT_NEAR(response(taps, oversampled, 0.1 * cutoff), 1.0, 1e-3) << c.rate;
        // The cut-off is the point of half amplitude, not the edge of the flat band, hence the
        // wider tolerance.
        EXPECT_NEAR(response(taps, oversampled, cutoff), 0.5, 0.05) << c.rate;
        EXPECT_LT(response(taps, oversampled, 2.0 * cutoff), 1e-3) << c.rate;
    }
}

// Both vector widths where the processor has the wide one.
std::vector<bool> widths() {
    // The narrow path comes first and is tested on every machine.
    std::vector<bool> wide = {false};
    if (decimator_wide_available()) wide.push_back(true);
    return wide;
}

TEST(Decimator, EqualsTheRingFilterBitForBitAcrossBlocks) {
    for (const bool wide : widths()) {
        // Seeded anew for each width, so that both widths see the same blocks and samples.
        std::mt19937 random(6);
        for (int factor : {2, 3, 4, 8, 16}) {
            SCOPED_TRACE(wide ? "eight-wide" : "four-wide");
            Decimator decimator;
            decimator_init(decimator, 22050, factor);
            decimator.wide = wide;
            RingFilter ring(22050, factor);
            std::uniform_int_distribution<int> block_size(0, MAX_BLOCK);
            std::uniform_int_distribution<int> sample(-98304, 98304);  // three chips' sum
            std::vector<double> in(MAX_BLOCK), out(MAX_BLOCK);
            long outputs = 0;
            // Every fourth block has block % 7 values: block 0 is an empty push, block 4 has four
            // values, block 8 a single one.
            for (int block = 0; block < 40; ++block) {
                // Small blocks too: shorter than the filter, and single values.
                const int count = block % 4 == 0 ? block % 7 : block_size(random);
                for (int i = 0; i < count; ++i) in[static_cast<std::size_t>(i)] = sample(random) * 0.7;
                const int produced = decimator_push(decimator, in.data(), count, out.data());
                int expected = 0;
                for (int i = 0; i < count; ++i) {
                    double value = 0.0;
                    if (ring.push(in[static_cast<std::size_t>(i)], value)) {
                        // Checked before out is read: entries from produced on are left from an
                        // earlier block.
                        ASSERT_LT(expected, produced) << "factor " << factor;
                        ASSERT_EQ(out[static_cast<std::size_t>(expected)], value)
                            << "factor " << factor << " output " << outputs;
                        ++expected;
                        ++outputs;
                    }
                }
                // Catches outputs beyond those of the ring filter, which the inner loop would not
                // see.
                ASSERT_EQ(produced, expected) << "factor " << factor;
            }
            EXPECT_GT(outputs, 0);
        }
    }
}

TEST(Decimator, StartsFromSilenceAndPassesSteadyLevel) {
    Decimator decimator;
    decimator_init(decimator, 22050, 4);
    std::vector<double> in(MAX_BLOCK, 1000.0), out(MAX_BLOCK);
    const int produced = decimator_push(decimator, in.data(), MAX_BLOCK, out.data());
    ASSERT_EQ(produced, MAX_BLOCK / 4);
    // The first output comes from the fourth value, with most of the window still silent.
    EXPECT_LT(std::abs(out[0]), 10.0);
    // By now the window holds nothing but 1000, and the taps sum to 1, so the level comes through
    // unchanged.
    EXPECT_NEAR(out[static_cast<std::size_t>(produced - 1)], 1000.0, 1e-2);
}

}  // namespace
