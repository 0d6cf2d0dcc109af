// Inverse DCT: known values, the one-coefficient shortcut against the full transform,
// and the IEEE 1180-1990 accuracy procedure against a double-precision transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>

#include "ieee1180.h"
#include "mpeg/video/idct.h"

namespace {

using quon::InverseDct;
using quon::InverseDctSingle;

struct DcCase {
    int16_t dc;
    int16_t expected;
};

TEST(InverseDct, DcOnlyBlockIsFlatThroughBothEntryPoints) {
    const DcCase cases[] = {{1024, 128}, {-40, -5}, {-8, -1},    {-4, 0},
                            {4, 1},      {0, 0},    {2047, 256}, {-2048, -256}};
    for (const DcCase& c : cases) {
        int16_t full[64] = {};
        int16_t single[64] = {};
        full[0] = single[0] = c.dc;
        InverseDct(full);
        InverseDctSingle(single, 0);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(full[k], c.expected) << "dc " << c.dc << " at " << k;
            ASSERT_EQ(single[k], c.expected) << "dc " << c.dc << " at " << k;
        }
    }
}

TEST(InverseDct, FirstHorizontalFrequencyGivesTheCosineInEveryRow) {
    const int16_t expected[8] = {355, 301, 201, 71, -71, -201, -301, -355};
    int16_t full[64] = {};
    int16_t single[64] = {};
    full[1] = single[1] = 2048;
    InverseDct(full);
    InverseDctSingle(single, 1);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(full[k], expected[k % 8]) << k;
        EXPECT_EQ(single[k], expected[k % 8]) << k;
        EXPECT_EQ(quon::impulseTable[1][k], expected[k % 8]) << k;
        EXPECT_EQ(quon::impulseTable[0][k], 256) << k;
    }
}

TEST(InverseDct, ImpulseTableRowsAreTheTransformOfTheirImpulse) {
    for (int n = 0; n < 64; ++n) {
        int16_t block[64] = {};
        block[n] = 2048;
        InverseDct(block);
        ASSERT_EQ(std::memcmp(block, quon::impulseTable[n], sizeof block), 0) << "row " << n;
    }
}

TEST(InverseDct, ZeroBlockStaysZero) {
    int16_t block[64] = {};
    InverseDct(block);
    for (int16_t v : block)
        ASSERT_EQ(v, 0);
}

TEST(InverseDct, SingleCoefficientShortcutIsWithinTwoOfTheFullTransform) {
    // Every position with every level a dequantised coefficient of a conforming stream
    // can take. The impulse rows are themselves rounded, and scaling them by a level
    // near the top of the range adds up to one more: measured worst 2, reached only
    // from |level| 1855 on (126 of the 257,985 cases).
    int worstBelow = 0;
    int worstAbove = 0;
    for (int n = 0; n < 64; ++n) {
        for (int value = -2048; value <= 2047; ++value) {
            if (value == 0)
                continue;
            int16_t full[64] = {};
            int16_t single[64] = {};
            full[n] = single[n] = static_cast<int16_t>(value);
            InverseDct(full);
            InverseDctSingle(single, n);
            int& worst = std::abs(value) < 1855 ? worstBelow : worstAbove;
            for (int k = 0; k < 64; ++k)
                worst = std::max(worst, std::abs(full[k] - single[k]));
        }
    }
    EXPECT_LE(worstBelow, 1);
    EXPECT_LE(worstAbove, 2);
}

// Wrapped 16-bit coefficients from a corrupt stream: the transform keeps the
// low 16 bits of each pass's result, as the sanitizer build checks without a
// signed overflow. The values below are worked out by hand from the transform's
// constants.
TEST(InverseDct, ExtremeCoefficientsWrapInsteadOfOverflowing) {
    // A lone DC becomes 2 x DC in the row pass, kept to 16 bits, then
    // (8192 x that + 2^16) >> 17 everywhere: 32767 would give 4096.
    const DcCase dcOnly[] = {{32767, 0}, {-32768, 0}, {16384, -2048}, {20000, -1596}};
    for (const DcCase& c : dcOnly) {
        int16_t block[64] = {};
        block[0] = c.dc;
        InverseDct(block);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(block[k], c.expected) << "dc " << c.dc << " at " << k;
    }

    // Every row p0 p1 p0 p1 ...: the row pass gives column c the value
    // (even[c] x p0 + odd[c] x p1 + 2048) >> 12, kept to 16 bits (rowPass),
    // so that every column is constant, and the column pass multiplies it by
    // gain[r] = even[r] + odd[r] (< 2^31 and within 16 bits after >> 17).
    //   even = 31520 -6271 6271 1248 1248 6271 -6271 31520
    //   odd  = 29693 -10424 6969 -5906 5906 -6969 10424 -29693
    const int32_t gain[8] = {61213, -16695, 13240, -4658, 7154, -698, 4153, 1827};
    struct WrapCase {
        int16_t p0, p1;
        int16_t rowPass[8];
    };
    const WrapCase cases[] = {
        // Unwrapped: 489689 -133556 105917 -37263 57230 -5584 33223 14616.
        {32767, 32767, {30937, -2484, -25155, 28273, -8306, -5584, -32313, 14616}},
        {-32768, -32768, {-30952, 2488, 25152, -28272, 8304, 5584, 32312, -14616}},
        {32767, -32768, {14608, -32310, -5586, -8304, 28272, -25154, -2486, 30944}},
        {-32768, 32767, {-14623, 32315, 5582, 8305, -28273, 25154, 2485, -30945}},
    };
    for (const WrapCase& c : cases) {
        int16_t block[64];
        for (int k = 0; k < 64; ++k)
            block[k] = (k & 1) ? c.p1 : c.p0;
        InverseDct(block);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                ASSERT_EQ(block[r * 8 + col], (gain[r] * c.rowPass[col] + 65536) >> 17)
                    << c.p0 << "/" << c.p1 << " at " << r << "," << col;
    }
    // The first row of the first case in full: 14448 = (61213 x 30937 + 2^16) >> 17.
    int16_t block[64];
    std::fill(std::begin(block), std::end(block), int16_t{32767});
    InverseDct(block);
    const int16_t firstRow[8] = {14448, -1160, -11748, 13204, -3879, -2608, -15091, 6826};
    EXPECT_TRUE(std::equal(std::begin(firstRow), std::end(firstRow), block));

    // The shortcut scales a row of 2048's transform: -32768 is -16 x 2048,
    // so every sample is exactly -16 x the row, no wrap needed.
    for (int n = 0; n < 64; ++n) {
        int16_t single[64] = {};
        single[n] = -32768;
        InverseDctSingle(single, n);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(single[k], -16 * quon::impulseTable[n][k]) << "position " << n << " at " << k;
    }
}

// IEEE 1180-1990 ------------------------------------------------------------------

using kelvra_test::AccuracyFigures;

struct AccuracyCase {
    int low;  // inputs are drawn from [-low, high]
    int high;
    int sign;  // +1, or -1 for the sign-flipped set
    // The standard's limits, but for the overall mean square error, which this
    // transform misses: there it is held to its own measured figure.
    int peak;
    double positionMse;
    double overallMse;
    double positionMean;
    double overallMean;
};

// The fast design's transform is not IEEE 1180-1990 conformant: its overall
// mean square error, 0.0229-0.0264, is above the 0.02 allowed. This holds it
// to the other four limits and to its own figure there, so that it gets no
// worse; the standard decode's transform (test_idct_exact.cpp) conforms.
class FastInverseDctAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(FastInverseDctAccuracy, MissesOnlyTheOverallMeanSquareErrorAndByNoMoreThanMeasured) {
    const AccuracyCase& c = GetParam();
    const AccuracyFigures f = kelvra_test::MeasureAccuracy(InverseDct, c.low, c.high, c.sign, 10000);
    std::printf(
        "IEEE 1180 [-%d, %d] sign %+d: peak %d, position mse %.4f, overall mse %.5f, "
        "position mean %.4f, overall mean %.5f\n",
        c.low, c.high, c.sign, f.peak, f.worstPositionMse, f.overallMse, f.worstPositionMean, f.overallMean);
    RecordProperty("peak", f.peak);
    EXPECT_LE(f.peak, c.peak);
    EXPECT_LE(f.worstPositionMse, c.positionMse);
    EXPECT_LE(f.overallMse, c.overallMse);
    // Should it ever conform, the name and the note above are to say so.
    EXPECT_GT(f.overallMse, kelvra_test::kIeee1180Limits.overallMse);
    EXPECT_LE(f.worstPositionMean, c.positionMean);
    EXPECT_LE(f.overallMean, c.overallMean);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FastInverseDctAccuracy,
                         testing::Values(
                             // Overall mean square error: the standard allows 0.02, but the
                             // row pass keeps a single fractional bit and this transform
                             // measures 0.0229-0.0264; held at its measured figures.
                             AccuracyCase{256, 255, +1, 1, 0.06, 0.0265, 0.015, 0.0015},
                             AccuracyCase{256, 255, -1, 1, 0.06, 0.0263, 0.015, 0.0015},
                             AccuracyCase{5, 5, +1, 1, 0.06, 0.0262, 0.015, 0.0015},
                             AccuracyCase{5, 5, -1, 1, 0.06, 0.0262, 0.015, 0.0015},
                             AccuracyCase{300, 300, +1, 1, 0.06, 0.0231, 0.015, 0.0015},
                             AccuracyCase{300, 300, -1, 1, 0.06, 0.0230, 0.015, 0.0015}));

}  // namespace
