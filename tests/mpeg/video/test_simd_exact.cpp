// The exact mode's SIMD kernels against its plain ones on the same seeded
// random inputs inside guard-padded buffers, the plain ones against values
// worked by hand, and the comparison itself against kernels broken on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mpeg/video/dsp.h"
#include "simd_test_support.h"
#include "support/skip_policy.h"

namespace {

using quon::CVideoDsp;
using namespace kelvra_test;

using Transform = void (*)(int16_t*);
using Single = void (*)(int16_t*, int);
using AverageFour = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);

// Coefficients as the exact mode's dequantisation leaves them (12 bits),
// sparse or dense, sometimes at the ends of the range, which sends the SIMD
// transform down its 64-bit way; and blocks of row 0 only or of column 0
// only (rows of only a DC), which the SIMD versions treat apart, also with
// DCs about 1024, where the AVX2 one stops taking a lone DC the cheap way;
// and an intra DC of any 16 bits, which dequantisation does not saturate.
void FillCoefficients(std::mt19937& random, int16_t* block) {
    const int kind = static_cast<int>(random() % 8);
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int count = kind == 0   ? 1 + static_cast<int>(random() % 4)
                      : kind == 1 ? 64
                                  : 1 + static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) {
        const int place = static_cast<int>(random() % 64);
        const int n = kind == 4 ? place % 8 : kind == 5 ? place / 8 * 8 : place;
        block[n] = kind == 3 || random() % 16 == 0
                       ? static_cast<int16_t>(random() % 2 ? 2047 : -2048)
                       : static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
    }
    if (kind == 6)
        block[0] = static_cast<int16_t>(random());
    if (kind == 7) {
        std::memset(block, 0, 64 * sizeof(int16_t));
        for (int row = 0; row < 8; ++row)
            if (random() % 2 != 0)
                block[8 * row] = static_cast<int16_t>((random() % 2 ? 1 : -1) * (1020 + random() % 8));
        if (random() % 4 == 0)
            block[random() % 64] = static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
    }
}

// The first run at which two transforms differ in output or guards, or -1.
int FirstTransformMismatch(Transform a, Transform b, int runs) {
    std::mt19937 random(20261218);
    for (int run = 0; run < runs; ++run) {
        CGuarded x(128), y(128);
        FillCoefficients(random, x.Block());
        std::memcpy(y.Data(), x.Data(), 128);
        a(x.Block());
        b(y.Block());
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

int FirstSingleMismatch(Single a, Single b, int runs) {
    std::mt19937 random(7);
    for (int run = 0; run < runs; ++run) {
        CGuarded x(128), y(128);
        std::memset(x.Data(), 0, 128);
        const int n = run % 64;
        // A lone DC may be an intra one of any 16 bits.
        x.Block()[n] = n == 0 && run % 128 == 0
                           ? static_cast<int16_t>(random())
                           : static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
        std::memcpy(y.Data(), x.Data(), 128);
        a(x.Block(), n);
        b(y.Block(), n);
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

// Blocks and macroblocks at odd strides and offsets, as the predictions of a
// picture see them; the source area is one row and one column larger.
int FirstAverageFourMismatch(AverageFour a, AverageFour b, int runs) {
    std::mt19937 random(1180);
    for (int run = 0; run < runs; ++run) {
        const int32_t stride = 24 + static_cast<int32_t>(random() % 40);
        const int32_t width = run % 2 == 0 ? 8 : 16;
        const int32_t rows = width;
        CGuarded src(size_t(stride) * (rows + 1)), x(size_t(stride) * rows), y(size_t(stride) * rows);
        for (size_t k = 0; k < src.size; ++k)
            src.Data()[k] = static_cast<uint8_t>(random());
        const int32_t sx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - width));
        const int32_t dx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - width + 1));
        a(x.Data() + dx, stride, src.Data() + sx, stride, width, rows);
        b(y.Data() + dx, stride, src.Data() + sx, stride, width, rows);
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

std::vector<CVariant> Variants() {
#ifndef KELVRA_NO_SIMD
    return SimdVariants(quon::InitExactVideoDspSse41, quon::InitExactVideoDspAvx2);
#else
    return {};
#endif
}

using Bidirectional = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t,
                               int32_t, int32_t, int32_t, const int16_t*);

// Every pair of kinds, blocks with and without a residual, and the wider
// areas of skipped macroblocks.
int FirstBidirectionalMismatch(Bidirectional a, Bidirectional b, int runs) {
    std::mt19937 random(2442);
    for (int run = 0; run < runs; ++run) {
        const int32_t stride = 72 + static_cast<int32_t>(random() % 40);
        const bool withResidual = run % 3 != 0;
        const int32_t width = withResidual ? 8 : 8 << (random() % 4);
        const int32_t rows = withResidual || random() % 2 ? 8 : 16;
        CGuarded f(size_t(stride) * (rows + 1)), g(size_t(stride) * (rows + 1));
        CGuarded x(size_t(stride) * rows), y(size_t(stride) * rows);
        for (CGuarded* plane : {&f, &g})
            for (size_t k = 0; k < plane->size; ++k)
                plane->Data()[k] = static_cast<uint8_t>(random());
        int16_t residual[64];
        for (int16_t& v : residual)
            v = static_cast<int16_t>(static_cast<int>(random() % 700) - 350);
        const int32_t fx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - width));
        const int32_t gx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - width));
        const int32_t dx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - width + 1));
        const int32_t fk = run % 4, gk = (run / 4) % 4;
        const int16_t* r = withResidual ? residual : nullptr;
        a(x.Data() + dx, stride, f.Data() + fx, stride, fk, g.Data() + gx, stride, gk, width, rows, r);
        b(y.Data() + dx, stride, f.Data() + fx, stride, fk, g.Data() + gx, stride, gk, width, rows, r);
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

// Every case of one and of two references, with and without a residual, at
// random places: a kernel may read the ninth row and column its half-pel
// samples need and nothing else, and write its 8 x 8 samples and nothing else.
int FirstBlockPredictionMismatch(const quon::CPredictionKernels& a, const quon::CPredictionKernels& b,
                                 int runs) {
    std::mt19937 random(1993);
    for (int run = 0; run < runs; ++run) {
        const int32_t stride = 24 + static_cast<int32_t>(random() % 40);
        const int32_t fk = run % 4, gk = (run / 4) % 4;
        const int withResidual = (run / 16) % 2;
        const bool bidirectional = (run / 32) % 2 != 0;
        CGuarded f(size_t(stride) * 9), g(size_t(stride) * 9), x(size_t(stride) * 8);
        for (CGuarded* plane : {&f, &g, &x})
            for (size_t k = 0; k < plane->size; ++k)
                plane->Data()[k] = static_cast<uint8_t>(random());
        CGuarded y = x;
        // Residuals as blocks hold them: mostly small, now and then extreme.
        int16_t residual[64];
        for (int16_t& v : residual)
            v = run % 5 == 0 ? static_cast<int16_t>(random())
                             : static_cast<int16_t>(static_cast<int>(random() % 700) - 350);
        const int32_t fx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 8));
        const int32_t gx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 8));
        const int32_t dx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 7));
        const int16_t* r = withResidual ? residual : nullptr;
        if (bidirectional) {
            a.bidirectional[fk][gk][withResidual](x.Data() + dx, stride, f.Data() + fx, stride, g.Data() + gx,
                                                  stride, r);
            b.bidirectional[fk][gk][withResidual](y.Data() + dx, stride, f.Data() + fx, stride, g.Data() + gx,
                                                  stride, r);
        } else {
            a.single[fk][withResidual](x.Data() + dx, stride, f.Data() + fx, stride, r);
            b.single[fk][withResidual](y.Data() + dx, stride, f.Data() + fx, stride, r);
        }
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

// The four luminance blocks of a macroblock that codes none of them, every
// case of one and of two references: 16 x 16 samples written, the 17th row
// and column read where half-pel samples need them.
int FirstLumaPredictionMismatch(const quon::CPredictionKernels& a, const quon::CPredictionKernels& b,
                                int runs) {
    std::mt19937 random(1994);
    for (int run = 0; run < runs; ++run) {
        const int32_t stride = 40 + static_cast<int32_t>(random() % 40);
        const int32_t fk = run % 4, gk = (run / 4) % 4;
        const bool bidirectional = (run / 16) % 2 != 0;
        CGuarded f(size_t(stride) * 17), g(size_t(stride) * 17), x(size_t(stride) * 16);
        for (CGuarded* plane : {&f, &g, &x})
            for (size_t k = 0; k < plane->size; ++k)
                plane->Data()[k] = static_cast<uint8_t>(random());
        CGuarded y = x;
        const int32_t fx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 16));
        const int32_t gx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 16));
        const int32_t dx = static_cast<int32_t>(random() % static_cast<uint32_t>(stride - 15));
        if (bidirectional) {
            a.bidirectionalLuma[fk][gk](x.Data() + dx, stride, f.Data() + fx, stride, g.Data() + gx, stride,
                                        nullptr);
            b.bidirectionalLuma[fk][gk](y.Data() + dx, stride, f.Data() + fx, stride, g.Data() + gx, stride,
                                        nullptr);
        } else {
            a.singleLuma[fk](x.Data() + dx, stride, f.Data() + fx, stride, nullptr);
            b.singleLuma[fk](y.Data() + dx, stride, f.Data() + fx, stride, nullptr);
        }
        if (x.bytes != y.bytes)
            return run;
    }
    return -1;
}

class ExactSimdTest : public ::testing::TestWithParam<CVariant> {
protected:
    void SetUp() override {
        if (!GetParam().supported())
            KELVRA_SKIP_ON_THIS_MACHINE() << GetParam().name << " is not available on this CPU";
        GetParam().init(&fast);
    }
    CVideoDsp fast = quon::ReferenceExactVideoDsp();
    const CVideoDsp& plain = quon::ReferenceExactVideoDsp();
};

// Without SIMD kernels (-DKELVRA_SIMD=OFF) there is nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExactSimdTest);
INSTANTIATE_TEST_SUITE_P(Levels, ExactSimdTest, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<CVariant>& info) {
                             return std::string(info.param.name);
                         });

// A level leaves the kernels it does not have to the plain ones, which then
// compare equal trivially.
TEST_P(ExactSimdTest, KernelsMatchThePlainOnes) {
    EXPECT_EQ(FirstTransformMismatch(plain.inverseDct, fast.inverseDct, 20000), -1);
    EXPECT_EQ(FirstSingleMismatch(plain.inverseDctSingle, fast.inverseDctSingle, 4096), -1);
    EXPECT_EQ(FirstAverageFourMismatch(plain.averageFour, fast.averageFour, 4000), -1);
    EXPECT_EQ(FirstBidirectionalMismatch(plain.predictBidirectional, fast.predictBidirectional, 4000), -1);
    EXPECT_EQ(FirstBlockPredictionMismatch(plain.prediction, fast.prediction, 8000), -1);
    EXPECT_EQ(FirstLumaPredictionMismatch(plain.prediction, fast.prediction, 4000), -1);
}

TEST(ExactKernels, TheExactTableUsesTheBestLevel) {
    CVideoDsp best = quon::ReferenceExactVideoDsp();
#ifndef KELVRA_NO_SIMD
    for (const CVariant& v : Variants())
        if (v.supported())
            v.init(&best);
#endif
    EXPECT_EQ(quon::ExactVideoDsp().inverseDct, best.inverseDct);
    EXPECT_EQ(quon::ExactVideoDsp().inverseDctSingle, best.inverseDctSingle);
    EXPECT_EQ(quon::ExactVideoDsp().averageFour, best.averageFour);
    EXPECT_EQ(quon::ExactVideoDsp().predictBidirectional, best.predictBidirectional);
    EXPECT_EQ(quon::ExactVideoDsp().prediction.single[quon::kHalfDiagonal][1],
              best.prediction.single[quon::kHalfDiagonal][1]);
    EXPECT_EQ(quon::ExactVideoDsp().prediction.bidirectional[quon::kHalfDiagonal][quon::kHalfRight][1],
              best.prediction.bidirectional[quon::kHalfDiagonal][quon::kHalfRight][1]);
}

// Kernels broken in the ways a SIMD version breaks: a rounding off by one in
// one sample, a write one byte past the area. The comparisons must see them.
void OffByOneTransform(int16_t* block) {
    quon::ReferenceExactVideoDsp().inverseDct(block);
    if (block[37] != 0)
        block[37] = static_cast<int16_t>(block[37] + 1);
}

void TruncatingAverageFour(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                           int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>(
                (src[c] + src[c + 1] + src[c + srcStride] + src[c + srcStride + 1]) >> 2);
}

void OverrunningAverageFour(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                            int32_t width, int32_t rows) {
    quon::ReferenceExactVideoDsp().averageFour(dst, dstStride, src, srcStride, width, rows);
    dst[(rows - 1) * dstStride + width] = 0;
}

// The fast design's bidirectional average: truncating, from full samples only.
void FullSampleBidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* forward, int32_t forwardStride,
                             int32_t, const uint8_t* backward, int32_t backwardStride, int32_t, int32_t width,
                             int32_t rows, const int16_t* residual) {
    quon::ReferenceVideoDsp().averageTruncate(dst, dstStride, forward, forwardStride, backward,
                                              backwardStride, width, rows);
    if (residual)
        quon::ReferenceVideoDsp().addResidual(dst, dstStride, dst, dstStride, residual);
}

void OverrunningDiagonalBlock(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                              const int16_t* residual) {
    quon::ReferenceExactVideoDsp().prediction.single[quon::kHalfDiagonal][1](dst, dstStride, src, srcStride,
                                                                             residual);
    dst[7 * dstStride + 8] = 0;
}

TEST(ExactKernels, ComparisonsCatchBrokenKernels) {
    const CVideoDsp& plain = quon::ReferenceExactVideoDsp();
    EXPECT_NE(FirstTransformMismatch(plain.inverseDct, OffByOneTransform, 1000), -1);
    EXPECT_NE(FirstTransformMismatch(plain.inverseDct, quon::ReferenceVideoDsp().inverseDct, 1000), -1);
    EXPECT_NE(FirstAverageFourMismatch(plain.averageFour, TruncatingAverageFour, 100), -1);
    EXPECT_NE(FirstAverageFourMismatch(plain.averageFour, OverrunningAverageFour, 100), -1);
    EXPECT_NE(FirstBidirectionalMismatch(plain.predictBidirectional, FullSampleBidirectional, 100), -1);
    // The fast mode's block predictions: two-sample diagonals, truncating
    // bidirectional averages of full samples.
    EXPECT_NE(FirstBlockPredictionMismatch(plain.prediction, quon::ReferenceVideoDsp().prediction, 100), -1);
    quon::CPredictionKernels overrunning = plain.prediction;
    overrunning.single[quon::kHalfDiagonal][1] = OverrunningDiagonalBlock;
    EXPECT_NE(FirstBlockPredictionMismatch(plain.prediction, overrunning, 100), -1);
}

// The block predictions give what the area operations of the block-by-block
// reconstruction give for one 8 x 8 block.
TEST(ExactKernels, BlockPredictionsMatchTheAreaOperations) {
    std::mt19937 random(11172);
    constexpr int32_t kStride = 40;
    for (const CVideoDsp* dsp : {&quon::ReferenceExactVideoDsp(), &quon::ExactVideoDsp()}) {
        for (int run = 0; run < 256; ++run) {
            uint8_t f[9 * kStride], g[9 * kStride], expected[8 * kStride] = {}, actual[8 * kStride] = {};
            for (uint8_t& v : f)
                v = static_cast<uint8_t>(random());
            for (uint8_t& v : g)
                v = static_cast<uint8_t>(random());
            int16_t residual[64];
            for (int16_t& v : residual)
                v = static_cast<int16_t>(static_cast<int>(random() % 600) - 300);
            const int32_t fk = run % 4, gk = (run / 4) % 4, withResidual = (run / 16) % 2;
            const int16_t* r = withResidual ? residual : nullptr;
            if ((run / 32) % 2) {
                dsp->predictBidirectional(expected, kStride, f + 3, kStride, fk, g + 5, kStride, gk, 8, 8, r);
                dsp->prediction.bidirectional[fk][gk][withResidual](actual, kStride, f + 3, kStride, g + 5,
                                                                    kStride, r);
            } else {
                // One reference: the diagonal through averageFour, the other
                // half-pel cases rounding up, then the residual.
                const uint8_t* s = f + 3;
                if (fk == quon::kHalfDiagonal)
                    dsp->averageFour(expected, kStride, s, kStride, 8, 8);
                else
                    dsp->averageRoundUp(
                        expected, kStride, s, kStride,
                        s + (fk & quon::kHalfRight ? 1 : 0) + (fk & quon::kHalfDown ? kStride : 0), kStride,
                        8, 8);
                if (r)
                    dsp->addResidual(expected, kStride, expected, kStride, r);
                dsp->prediction.single[fk][withResidual](actual, kStride, s, kStride, r);
            }
            ASSERT_EQ(std::memcmp(expected, actual, sizeof expected), 0)
                << "kinds " << fk << "/" << gk << " residual " << withResidual << " run " << run;
        }
    }
}

// The 16 x 16 predictions of uncoded luminance give what the area
// operations give for the same area.
TEST(ExactKernels, LumaPredictionsMatchTheAreaOperations) {
    std::mt19937 random(11173);
    constexpr int32_t kStride = 48;
    for (const CVideoDsp* dsp : {&quon::ReferenceExactVideoDsp(), &quon::ExactVideoDsp()}) {
        for (int run = 0; run < 128; ++run) {
            uint8_t f[17 * kStride], g[17 * kStride], expected[16 * kStride] = {}, actual[16 * kStride] = {};
            for (uint8_t& v : f)
                v = static_cast<uint8_t>(random());
            for (uint8_t& v : g)
                v = static_cast<uint8_t>(random());
            const int32_t fk = run % 4, gk = (run / 4) % 4;
            const uint8_t* s = f + 5;
            if ((run / 16) % 2) {
                dsp->predictBidirectional(expected, kStride, s, kStride, fk, g + 7, kStride, gk, 16, 16,
                                          nullptr);
                dsp->prediction.bidirectionalLuma[fk][gk](actual, kStride, s, kStride, g + 7, kStride,
                                                          nullptr);
            } else {
                if (fk == quon::kHalfDiagonal)
                    dsp->averageFour(expected, kStride, s, kStride, 16, 16);
                else
                    dsp->averageRoundUp(
                        expected, kStride, s, kStride,
                        s + (fk & quon::kHalfRight ? 1 : 0) + (fk & quon::kHalfDown ? kStride : 0), kStride,
                        16, 16);
                dsp->prediction.singleLuma[fk](actual, kStride, s, kStride, nullptr);
            }
            ASSERT_EQ(std::memcmp(expected, actual, sizeof expected), 0)
                << "kinds " << fk << "/" << gk << " run " << run;
        }
    }
}

TEST(ExactKernels, BidirectionalPredictionRoundsAsTheStandardDoes) {
    // Forward 10 11 / 11 11 (diagonal: (43 + 2) >> 2 = 11), backward 20 21 (right: 21), average (32 + 1) >> 1
    // = 16; with a residual of -20: 0 after the clamp; of 300: 255.
    const struct {
        int32_t forwardKind, backwardKind;
        int16_t residual;
        bool withResidual;
        uint8_t expected;
    } cases[] = {
        {3, 1, 0, false, 16}, {0, 0, 0, false, 15},   {1, 0, 0, false, 16}, {2, 3, 0, false, 16},
        {3, 1, -20, true, 0}, {3, 1, 300, true, 255}, {0, 1, 1, true, 17},
    };
    for (const auto& c : cases) {
        for (const CVideoDsp* dsp : {&quon::ReferenceExactVideoDsp(), &quon::ExactVideoDsp()}) {
            uint8_t f[2][9], b[2][9], dst[64];
            for (int k = 0; k < 9; ++k) {
                f[0][k] = k % 2 ? 11 : 10;
                f[1][k] = 11;
                b[0][k] = b[1][k] = k % 2 ? 21 : 20;
            }
            int16_t residual[64];
            for (int16_t& v : residual)
                v = c.residual;
            dsp->predictBidirectional(dst, 8, f[0], 9, c.forwardKind, b[0], 9, c.backwardKind, 8, 1,
                                      c.withResidual ? residual : nullptr);
            EXPECT_EQ(dst[0], c.expected) << c.forwardKind << " " << c.backwardKind << " " << c.residual;
        }
    }
}

TEST(ExactKernels, AverageFourRoundsAsTheStandardDoes) {
    // (a + b + c + d + 2) >> 2 for each of the eight columns, a 2 x 9 source.
    const struct {
        uint8_t top[2], bottom[2];
        uint8_t expected;
    } cases[] = {
        {{1, 2}, {3, 4}, 3},      {{0, 0}, {0, 1}, 0},           {{0, 0}, {1, 1}, 1},
        {{0, 1}, {1, 1}, 1},      {{255, 255}, {255, 255}, 255}, {{255, 255}, {255, 254}, 255},
        {{10, 11}, {11, 11}, 11}, {{0, 255}, {255, 0}, 128},
    };
    for (const auto& c : cases) {
        for (const CVideoDsp* dsp : {&quon::ReferenceExactVideoDsp(), &quon::ExactVideoDsp()}) {
            uint8_t src[2][9], dst[8];
            for (int k = 0; k < 9; ++k) {
                src[0][k] = c.top[k % 2];
                src[1][k] = c.bottom[k % 2];
            }
            dsp->averageFour(dst, 8, src[0], 9, 8, 1);
            EXPECT_EQ(dst[0], c.expected) << int(c.top[0]) << " " << int(c.top[1]) << " " << int(c.bottom[0])
                                          << " " << int(c.bottom[1]);
        }
    }
}

}  // namespace
