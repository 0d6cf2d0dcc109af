// Each SIMD kernel against the plain one on the same seeded random inputs,
// inside guard-padded buffers: outputs and guards must be equal byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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

// Drives every test through two function tables, one left plain and one that a CPU level's init
// function patches. The fixture holds both tables and the generator, and a level the CPU lacks is
// passed over before its kernels are installed. In each run the case to test comes mostly from the
// run index, so cases recur in fixed cycles, while samples, strides and offsets come from the
// generator. Both outputs start as equal copies, so any byte that differs afterwards was written
// by one kernel and not the other.
constexpr int kRuns = 2000;
std::vector<CVariant> Variants() {
#ifndef KELVRA_NO_SIMD
    // The two init functions are named only in this branch, so a build with KELVRA_NO_SIMD does
    // not need them at link time.
    return SimdVariants(quon::InitVideoDspSse41, quon::InitVideoDspAvx2);
#else
    return {};
#endif
}

// Coefficient blocks as the decoder produces them: mostly sparse, sometimes
// dense, sometimes extreme (the 16-bit wrap of dequantisation); each kind also
// with only low frequencies (rows 4-7, columns 4-7 or both empty) or in row 0
// or column 0 alone, which the transforms may take shorter paths for.
void FillCoefficients(std::mt19937& random, int16_t* block) {
    // Kinds 0 and 1 set how many draws are made, kind 3 widens the values to all 16 bits, and kind
    // 2 is the ordinary case of up to 20 draws.
    const int kind = static_cast<int>(random() % 4);
    // 1-3: rows 4-7 empty (bit 0), columns 4-7 empty (bit 1); 4: only row 0; 5: only column 0.
    const int empty = static_cast<int>(random() % 6);
    std::memset(block, 0, 64 * sizeof(int16_t));
    // This counts draws, not non-zero coefficients: places can repeat, and a later draw overwrites
    // an earlier one. Even 64 draws over all 64 places leave roughly a third of the block zero.
    const int count = kind == 0   ? 1 + static_cast<int>(random() % 4)
                      : kind == 1 ? 64
                                  : 1 + static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) {
        // The index is row * 8 + column, so the masks below move a coefficient instead of dropping
        // it. For n = 46 (row 5, column 6), & 31 gives 14 (row 1, column 6), and & ~4 then gives
        // 10 (row 1, column 2).
        int n = static_cast<int>(random() % 64);
        // The test for empty < 4 matters because 5 also has bit 0 set; without it the column-only
        // case would lose its rows 4-7.
        if (empty < 4 && (empty & 1))
            n &= 31;
        if (empty < 4 && (empty & 2))
            n &= ~4;
        if (empty == 4)
            n &= 7;
        if (empty == 5)
            n &= 0x38;
        // The ordinary range is -2048 to 2047. The remainder is cast to int before 2048 is
        // subtracted, since the generator's result is unsigned and would wrap.
        if (kind == 3)
            block[n] = static_cast<int16_t>(random());
        else
            block[n] = static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
    }
}

class SimdTest : public ::testing::TestWithParam<CVariant> {
protected:
    void SetUp() override {
        // Support is checked before init, so the kernels of a missing level are neither installed
        // nor called.
        if (!GetParam().supported())
            KELVRA_SKIP_ON_THIS_MACHINE() << GetParam().name << " is not available on this CPU";
        GetParam().init(&fast);
    }
    // A copy of its own, so init can replace entries without touching the plain table. An entry
    // that init leaves alone is still the plain kernel and compares equal.
    CVideoDsp fast = quon::ReferenceVideoDsp();
    const CVideoDsp& plain = quon::ReferenceVideoDsp();
    // The test framework builds a new fixture for each test and level, so each starts from the
    // same sequence. The state carries over from run to run, so a failing run is reproduced by
    // repeating the runs before it.
    std::mt19937 random{20261218};
};

// Without SIMD kernels (-DKELVRA_SIMD=OFF) there is nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdTest);
INSTANTIATE_TEST_SUITE_P(Levels, SimdTest, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<CVariant>& info) {
                             // The level's name becomes part of the test name, so it must be
                             // unique in the list and made of characters the framework accepts.
                             return std::string(info.param.name);
                         });

TEST_P(SimdTest, InverseDctMatchesReference) {
    for (int run = 0; run < kRuns; ++run) {
        // 128 bytes hold 64 coefficients of 16 bits. The transform works in place, so each kernel
        // needs its own copy of the input.
        CGuarded a(128), b(128);
        int16_t input[64];
        FillCoefficients(random, input);
        std::memcpy(a.Data(), input, sizeof input);
        std::memcpy(b.Data(), input, sizeof input);
        plain.inverseDct(reinterpret_cast<int16_t*>(a.Data()));
        fast.inverseDct(reinterpret_cast<int16_t*>(b.Data()));
        ASSERT_EQ(a.bytes, b.bytes) << "run " << run;
    }
}

TEST_P(SimdTest, InverseDctSingleMatchesReference) {
    for (int run = 0; run < kRuns; ++run) {
        CGuarded a(128), b(128);
        int16_t input[64] = {};
        // Every position gets at least 31 of the 2000 runs. As 7 and 64 share no factor, the
        // full-range values chosen by run % 7 also reach every position, once in 448 runs.
        const int n = run % 64;
        input[n] = run % 7 == 0 ? static_cast<int16_t>(random())
                                : static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
        std::memcpy(a.Data(), input, sizeof input);
        std::memcpy(b.Data(), input, sizeof input);
        plain.inverseDctSingle(reinterpret_cast<int16_t*>(a.Data()), n);
        fast.inverseDctSingle(reinterpret_cast<int16_t*>(b.Data()), n);
        ASSERT_EQ(a.bytes, b.bytes) << "run " << run << " position " << n;
    }
}

// Source planes, target plane, odd strides and offsets: what the motion
// kernels see in a picture.
struct CPlanes {
    explicit CPlanes(std::mt19937& random)
        : stride(24 + static_cast<int32_t>(random() % 40)),
          a(size_t(stride) * 17),
          b(size_t(stride) * 17),
          dst(size_t(stride) * 17) {
        // The target is filled too, so that a kernel's stray write inside the plane is likely to
        // change a byte.
        for (CGuarded* plane : {&a, &b, &dst})
            for (size_t k = 0; k < plane->size; ++k)
                plane->Data()[k] = static_cast<uint8_t>(random());
    }
    // Must stay declared before the planes: members are initialised in declaration order, and the
    // plane sizes use it. It ranges from 24 to 63; the 17 rows are 16 to predict and one for the
    // neighbour below.
    int32_t stride;
    CGuarded a, b, dst;
};

TEST_P(SimdTest, AveragesMatchReference) {
    using Average =
        void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
    const struct {
        const char* name;
        Average plainKernel;
        Average fastKernel;
    } kernels[] = {
        {"round up", plain.averageRoundUp, fast.averageRoundUp},
        {"truncate", plain.averageTruncate, fast.averageTruncate},
    };
    for (const auto& kernel : kernels) {
        for (int run = 0; run < kRuns; ++run) {
            CPlanes planes(random);
            // Copied after the random fill, so both kernels write over the same background and the
            // samples they leave alone also match.
            CGuarded expected = planes.dst;
            // Blocks, macroblocks, and runs of macroblocks.
            const int32_t width = std::min(8 * (1 + run % 5), planes.stride / 8 * 8);
            const int32_t rows = run % 3 == 0 ? 16 : 8;
            // The + 1 admits the place flush with the row's end and keeps the divisor above zero:
            // with stride 24 and width 24 it is 1, and x is 0.
            const int32_t x =
                static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - width + 1));
            // The first source gets a column of its own while the second shares x with the target,
            // so the kernels meet sources aligned differently from each other.
            const int32_t bx =
                static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - width + 1));
            kernel.plainKernel(expected.Data() + x, planes.stride, planes.a.Data() + bx, planes.stride,
                               planes.b.Data() + x, planes.stride, width, rows);
            kernel.fastKernel(planes.dst.Data() + x, planes.stride, planes.a.Data() + bx, planes.stride,
                              planes.b.Data() + x, planes.stride, width, rows);
            ASSERT_EQ(expected.bytes, planes.dst.bytes) << kernel.name << " run " << run;
        }
    }
}

// Each reference's neighbour (none, right, below, diagonal) with the other's,
// over blocks, macroblocks and runs of them; rows + 1 and width + 1 samples read.
TEST_P(SimdTest, HalfPelAveragesOfTwoReferencesMatchReference) {
    for (int run = 0; run < kRuns; ++run) {
        CPlanes planes(random);
        CGuarded expected = planes.dst;
        // One column is held back for the right neighbour. With stride 24 a request for 40 becomes
        // 23 / 8 * 8 = 16, where the plain averages could use 24.
        const int32_t width = std::min(8 * (1 + run % 5), (planes.stride - 1) / 8 * 8);
        const int32_t rows = run % 3 == 0 ? 16 : 8;
        const int32_t next[4] = {0, 1, planes.stride, planes.stride + 1};
        // Sixteen consecutive runs cover every pair of neighbours. Run 6, for example, takes the
        // row below for the first reference and the sample to the right for the second.
        const int32_t aNext = next[run % 4], bNext = next[(run / 4) % 4];
        // The offset stops at stride - width - 1, so the extra column stays within the row: with
        // stride 24 and width 16 it is at most 7, and the last sample read is in column 23.
        auto at = [&](CGuarded& plane) {
            return plane.Data() + random() % static_cast<uint32_t>(planes.stride - width);
        };
        const uint8_t* a = at(planes.a);
        const uint8_t* b = at(planes.b);
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - width + 1));
        plain.averageTruncateHalves(expected.Data() + x, planes.stride, a, planes.stride, aNext, b,
                                    planes.stride, bNext, width, rows);
        fast.averageTruncateHalves(planes.dst.Data() + x, planes.stride, a, planes.stride, aNext, b,
                                   planes.stride, bNext, width, rows);
        ASSERT_EQ(expected.bytes, planes.dst.bytes)
            << "neighbours " << aNext << "/" << bNext << " run " << run;
    }
}

TEST_P(SimdTest, ResidualAndClampMatchReference) {
    for (int run = 0; run < kRuns; ++run) {
        CPlanes planes(random);
        CGuarded expected = planes.dst;
        int16_t residual[64];
        // Ordinary values run from -350 to 349, enough to push a sample past either end of 0 to
        // 255. The full-range runs come every fifth time, so they fall on both the separate and
        // the in-place branch.
        for (int16_t& value : residual)
            value = run % 5 == 0 ? static_cast<int16_t>(random())
                                 : static_cast<int16_t>(static_cast<int>(random() % 700) - 350);
        // stride - 7 is stride - 8 + 1, so the 8 columns can end exactly at the row's end.
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - 7));
        if (run % 2 == 0) {
            plain.addResidual(expected.Data() + x, planes.stride, planes.a.Data() + 3, planes.stride,
                              residual);
            fast.addResidual(planes.dst.Data() + x, planes.stride, planes.a.Data() + 3, planes.stride,
                             residual);
        } else {
            // In place, as a half-pel prediction is written first and then corrected.
            plain.addResidual(expected.Data() + x, planes.stride, expected.Data() + x, planes.stride,
                              residual);
            fast.addResidual(planes.dst.Data() + x, planes.stride, planes.dst.Data() + x, planes.stride,
                             residual);
        }
        ASSERT_EQ(expected.bytes, planes.dst.bytes) << "run " << run;
        // Writes over the same 8 x 8 area. The check above has shown the planes equal, so a
        // difference found after this comes from storeClamped.
        plain.storeClamped(expected.Data() + x, planes.stride, residual);
        fast.storeClamped(planes.dst.Data() + x, planes.stride, residual);
        ASSERT_EQ(expected.bytes, planes.dst.bytes) << "store, run " << run;
    }
}

// Residuals as blocks hold them: mostly small, now and then extreme.
void FillResidual(std::mt19937& random, int run, int16_t* residual) {
    // The run number decides for the whole block: every fifth run has all 64 values drawn from the
    // full 16 bits.
    for (int k = 0; k < 64; ++k)
        residual[k] = run % 5 == 0 ? static_cast<int16_t>(random())
                                   : static_cast<int16_t>(static_cast<int>(random() % 700) - 350);
}

// Every case, with and without a residual, at random places: the kernel may
// read the ninth row and column its neighbour needs and nothing else, and
// write its 8 x 8 samples and nothing else.
TEST_P(SimdTest, BlockPredictionsMatchReference) {
    for (int run = 0; run < kRuns; ++run) {
        const int32_t halfCase = run % 4;
        // Case and flag repeat every 8 runs, which shares no factor with the 5 of FillResidual, so
        // every case also meets extreme residuals.
        const int residualFlag = (run / 4) % 2;
        CPlanes planes(random);
        CGuarded expected = planes.dst;
        int16_t residual[64];
        FillResidual(random, run, residual);
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - 8));
        const int32_t sx = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - 8));
        // Start rows 0 to 7 put the ninth row at 15 at most, inside the plane's 17.
        const int32_t sy = static_cast<int32_t>(random() % 8);
        const uint8_t* source = planes.a.Data() + sy * planes.stride + sx;
        // The pointer must agree with the flag that picks the table entry: null for entry 0, the
        // block for entry 1.
        const int16_t* r = residualFlag ? residual : nullptr;
        plain.prediction.single[halfCase][residualFlag](expected.Data() + x, planes.stride, source,
                                                        planes.stride, r);
        fast.prediction.single[halfCase][residualFlag](planes.dst.Data() + x, planes.stride, source,
                                                       planes.stride, r);
        ASSERT_EQ(expected.bytes, planes.dst.bytes)
            << "case " << halfCase << " residual " << residualFlag << " run " << run;
    }
}

TEST_P(SimdTest, BidirectionalPredictionsMatchReference) {
    for (int run = 0; run < kRuns; ++run) {
        // All 32 combinations come up in 32 runs. Run 22 gives forward case 2, backward case 1 and
        // a residual.
        const int32_t forwardCase = run % 4, backwardCase = (run / 4) % 4;
        const int residualFlag = (run / 16) % 2;
        CPlanes planes(random);
        CGuarded expected = planes.dst;
        int16_t residual[64];
        FillResidual(random, run, residual);
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - 8));
        auto at = [&](CGuarded& plane) {
            // Drawn in a statement of its own, because two generator calls within one expression
            // could be evaluated in either order and give different places on different compilers.
            const uint32_t column = random() % static_cast<uint32_t>(planes.stride - 8);
            return plane.Data() + (random() % 8) * planes.stride + column;
        };
        const uint8_t* a = at(planes.a);
        const uint8_t* b = at(planes.b);
        const int16_t* r = residualFlag ? residual : nullptr;
        plain.prediction.bidirectional[forwardCase][backwardCase][residualFlag](
            expected.Data() + x, planes.stride, a, planes.stride, b, planes.stride, r);
        fast.prediction.bidirectional[forwardCase][backwardCase][residualFlag](
            planes.dst.Data() + x, planes.stride, a, planes.stride, b, planes.stride, r);
        ASSERT_EQ(expected.bytes, planes.dst.bytes) << "cases " << forwardCase << "/" << backwardCase
                                                    << " residual " << residualFlag << " run " << run;
    }
}

// The four luminance blocks of a macroblock in one call, every single and
// bidirectional case: 16 x 16 samples written, the 17th row and column read
// where a half-pel neighbour needs them.
TEST_P(SimdTest, LuminancePredictionsMatchReference) {
    for (int run = 0; run < kRuns; ++run) {
        const int32_t forwardCase = run % 4, backwardCase = (run / 4) % 4;
        // Single runs ignore the backward case, so each single case comes up four times in every
        // 32 runs and each bidirectional pair once.
        const bool bidirectional = (run / 16) % 2 != 0;
        CPlanes planes(random);
        CGuarded expected = planes.dst;
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(planes.stride - 16));
        // Only the column varies here: 16 rows and the one below already take up all 17 rows of
        // the plane.
        auto at = [&](CGuarded& plane) {
            return plane.Data() + random() % static_cast<uint32_t>(planes.stride - 16);
        };
        const uint8_t* a = at(planes.a);
        const uint8_t* b = at(planes.b);
        if (bidirectional) {
            plain.prediction.bidirectionalLuma[forwardCase][backwardCase](
                expected.Data() + x, planes.stride, a, planes.stride, b, planes.stride, nullptr);
            fast.prediction.bidirectionalLuma[forwardCase][backwardCase](
                planes.dst.Data() + x, planes.stride, a, planes.stride, b, planes.stride, nullptr);
        } else {
            plain.prediction.singleLuma[forwardCase](expected.Data() + x, planes.stride, a, planes.stride,
                                                     nullptr);
            fast.prediction.singleLuma[forwardCase](planes.dst.Data() + x, planes.stride, a, planes.stride,
                                                    nullptr);
        }
        // The backward number is printed for single runs too, where it had no part in the result.
        ASSERT_EQ(expected.bytes, planes.dst.bytes) << (bidirectional ? "bidirectional " : "single ")
                                                    << forwardCase << "/" << backwardCase << " run " << run;
    }
}

}  // namespace
