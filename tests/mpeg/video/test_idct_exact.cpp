// The exact mode's inverse DCT: the IEEE 1180-1990 table of both transforms
// (the exact one held to the standard's limits), the whole 12-bit input range
// against a double-precision transform, and the single-coefficient shortcut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "ieee1180.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/idct.h"
#include "mpeg/video/idct_exact.h"

namespace {

using kelvra_test::AccuracyFigures;
using kelvra_test::kIeee1180Limits;
using kelvra_test::MeasureAccuracy;

struct InputSet {
    int low;  // inputs are drawn from [-low, high]
    int high;
    int sign;
};

constexpr InputSet kInputSets[] = {{256, 255, +1}, {256, 255, -1}, {5, 5, +1},
                                   {5, 5, -1},     {300, 300, +1}, {300, 300, -1}};

void PrintRow(const char* name, const InputSet& s, const AccuracyFigures& f) {
    std::printf(
        "IEEE 1180 %-5s [-%d, %d] sign %+d: peak %d, position mse %.4f, overall mse %.5f, "
        "position mean %.4f, overall mean %.5f\n",
        name, s.low, s.high, s.sign, f.peak, f.worstPositionMse, f.overallMse, f.worstPositionMean,
        f.overallMean);
}

// Both transforms side by side, so the table can be read as one; the fast
// transform, which misses the overall mean square error limit, is held to its
// own figures in test_idct.cpp. The exact one meets every IEEE 1180-1990
// measure (peak, mean square and mean errors per position and overall, both
// signs, all three ranges; zero in, zero out below).
TEST(InverseDctExact, MeetsEveryIeee1180LimitWithMargin) {
    for (const InputSet& s : kInputSets) {
        const AccuracyFigures fast = MeasureAccuracy(quon::InverseDct, s.low, s.high, s.sign, 10000);
        PrintRow("fast", s, fast);
        const AccuracyFigures plain = MeasureAccuracy(quon::InverseDctExact, s.low, s.high, s.sign, 10000);
        PrintRow("exact", s, plain);
        // The kernel the exact mode runs on this CPU gives the same table.
        const AccuracyFigures chosen =
            MeasureAccuracy(quon::ExactVideoDsp().inverseDct, s.low, s.high, s.sign, 10000);
        EXPECT_EQ(chosen.overallMse, plain.overallMse);
        EXPECT_EQ(chosen.overallMean, plain.overallMean);

        const std::string set =
            "[-" + std::to_string(s.low) + ", " + std::to_string(s.high) + "] sign " + std::to_string(s.sign);
        EXPECT_LE(plain.peak, kIeee1180Limits.peak) << set;
        // Margin: three quarters of each mean square and mean limit.
        EXPECT_LE(plain.worstPositionMse, 0.75 * kIeee1180Limits.worstPositionMse) << set;
        EXPECT_LE(plain.overallMse, 0.75 * kIeee1180Limits.overallMse) << set;
        EXPECT_LE(plain.worstPositionMean, 0.75 * kIeee1180Limits.worstPositionMean) << set;
        EXPECT_LE(plain.overallMean, 0.75 * kIeee1180Limits.overallMean) << set;
    }
}

TEST(InverseDctExact, ZeroInGivesZeroOut) {
    for (auto transform : {quon::InverseDctExact, quon::ExactVideoDsp().inverseDct}) {
        int16_t block[64] = {};
        transform(block);
        for (int16_t v : block)
            ASSERT_EQ(v, 0);
    }
}

// Worst error of a transform against the double-precision inverse over blocks
// of 12-bit coefficients, without clipping the outputs.
template <typename Transform>
int WorstErrorOnFullRange(Transform transform) {
    std::mt19937 random(11172);
    int worst = 0;
    auto check = [&](const int16_t* input) {
        double coefficients[64], reference[64];
        for (int k = 0; k < 64; ++k)
            coefficients[k] = input[k];
        kelvra_test::InverseDctDouble(coefficients, reference);
        int16_t block[64];
        std::memcpy(block, input, sizeof block);
        transform(block);
        for (int k = 0; k < 64; ++k)
            worst = std::max(worst, std::abs(block[k] - static_cast<int>(std::floor(reference[k] + 0.5))));
    };
    int16_t input[64];
    // The largest output of each position: every coefficient at the end of the
    // range with the sign of its basis function there, and the opposite.
    for (int k = 0; k < 64; ++k) {
        for (int sign : {+1, -1}) {
            for (int n = 0; n < 64; ++n) {
                const auto& w = quon::exact_idct::kWeights.w;
                const bool positive = (w[n / 8][k / 8] * w[n % 8][k % 8] >= 0) == (sign > 0);
                input[n] = positive ? 2047 : -2048;
            }
            check(input);
        }
    }
    // Random blocks over the whole range, dense and sparse.
    for (int run = 0; run < 20000; ++run) {
        const bool dense = run % 2 == 0;
        for (int n = 0; n < 64; ++n)
            input[n] = dense || random() % 8 == 0
                           ? static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048)
                           : 0;
        check(input);
    }
    return worst;
}

TEST(InverseDctExact, WholeTwelveBitRangeStaysWithinOneOfTheTrueTransform) {
    EXPECT_LE(WorstErrorOnFullRange(quon::InverseDctExact), 1);
    EXPECT_LE(WorstErrorOnFullRange(quon::ExactVideoDsp().inverseDct), 1);
}

// The shortcut computes what the full transform does with one input, so
// both modes of reconstruction agree sample for sample.
TEST(InverseDctExact, SingleCoefficientGivesTheFullTransform) {
    int worstTrue = 0;
    for (int n = 0; n < 64; ++n) {
        for (int value = -2048; value <= 2047; ++value) {
            if (value == 0)
                continue;
            int16_t full[64] = {}, single[64] = {};
            full[n] = single[n] = static_cast<int16_t>(value);
            quon::InverseDctExact(full);
            quon::InverseDctExactSingle(single, n);
            ASSERT_EQ(std::memcmp(full, single, sizeof full), 0) << "position " << n << " value " << value;
            double coefficients[64] = {}, reference[64];
            coefficients[n] = value;
            kelvra_test::InverseDctDouble(coefficients, reference);
            for (int k = 0; k < 64; ++k)
                worstTrue = std::max(worstTrue,
                                     std::abs(single[k] - static_cast<int>(std::floor(reference[k] + 0.5))));
        }
    }
    EXPECT_LE(worstTrue, 1);
}

// Halves of a DC alone (4 mod 8, which dequantisation never gives) round
// towards zero: the column pass's rounding falls 32 DC steps short of 2^19.
TEST(InverseDctExact, DcOnlyBlocksAreFlat) {
    const struct {
        int16_t dc, expected;
    } cases[] = {{1024, 128}, {-40, -5}, {-8, -1}, {-4, 0},     {4, 0},       {12, 1},
                 {-12, -1},   {1, 0},    {7, 1},   {2047, 256}, {-2048, -256}};
    for (const auto& c : cases) {
        for (auto transform : {quon::InverseDctExact, quon::ExactVideoDsp().inverseDct}) {
            int16_t block[64] = {};
            block[0] = c.dc;
            transform(block);
            for (int16_t v : block)
                ASSERT_EQ(v, c.expected) << "dc " << c.dc;
        }
        int16_t block[64] = {};
        block[0] = c.dc;
        quon::ExactVideoDsp().inverseDctSingle(block, 0);
        for (int16_t v : block)
            ASSERT_EQ(v, c.expected) << "dc " << c.dc << " (single)";
    }
}

}  // namespace
