// 8x8 inverse DCT of the exact mode: accurate to IEEE 1180-1990 with margin on
// every input of 12 bits, and a single-coefficient shortcut with the same
// results.
#pragma once

#include <cstdint>

namespace quon {

// Transforms the 64 coefficients of `block` (raster order, row = vertical
// frequency) in place. The row pass keeps three fractional bits and scales a
// row of only its DC exactly; the column pass works in 64 bits. Outputs keep
// their low 16 bits (only inputs beyond 12 bits can reach past them).
void InverseDctExact(int16_t* block);

// A block whose only non-zero coefficient sits at raster position n (0-63):
// the same values as InverseDctExact, with less work.
void InverseDctExactSingle(int16_t* block, int n);

namespace exact_idct {

// round(2^14 * sqrt(2) * cos(k pi / 16)); the DC's 16383 rather than 16384
// is what brings the pictures to ffmpeg's.
inline constexpr int32_t kC1 = 22725, kC2 = 21407, kC3 = 19266, kC4 = 16383, kC5 = 12873, kC6 = 8867,
                         kC7 = 4520;
// Sum of the weights' magnitudes in one output: for inputs below
// 2^31 / kWeightSum (15 bits) a pass fits 32 bits.
inline constexpr int32_t kWeightSum = 2 * kC4 + kC2 + kC6 + kC1 + kC3 + kC5 + kC7;
// Row pass: (x + kRowBias) >> kRowShift, a DC alone 8 times itself.
inline constexpr int kRowShift = 11;
inline constexpr int32_t kRowBias = 1 << (kRowShift - 1);
// Column pass: a DC alone gives one eighth of itself (16383 / 16384 of it).
// Its rounding is 32 DC steps, 2^19 - 32, as if added to the DC input: with
// half of 2^20 exactly, about one sample in 10^5 comes out 1 above ffmpeg's.
inline constexpr int kColumnShift = 20;
inline constexpr int64_t kColumnBias = 32 * kC4;
// Row values up to this magnitude keep a column pass within 32 bits.
inline constexpr int16_t kColumnPassLimit = 17536;
static_assert(int64_t{kColumnPassLimit} * kWeightSum + kColumnBias < (int64_t{1} << 31));

// One-dimensional transform; every output is a weighted sum of the inputs
// whose weights' magnitudes add up to kWeightSum.
template <typename T>
constexpr void Transform8(const T c[8], T out[8]) {
    const T a0 = (c[0] + c[4]) * kC4;
    const T a1 = (c[0] - c[4]) * kC4;
    const T t3 = c[2] * kC2 + c[6] * kC6;
    const T t2 = c[2] * kC6 - c[6] * kC2;
    const T e0 = a0 + t3, e3 = a0 - t3, e1 = a1 + t2, e2 = a1 - t2;
    const T o1 = c[1] * kC1 + c[3] * kC3 + c[5] * kC5 + c[7] * kC7;
    const T o3 = c[1] * kC3 - c[3] * kC7 - c[5] * kC1 - c[7] * kC5;
    const T o5 = c[1] * kC5 - c[3] * kC1 + c[5] * kC7 + c[7] * kC3;
    const T o7 = c[1] * kC7 - c[3] * kC5 + c[5] * kC3 - c[7] * kC1;
    out[0] = e0 + o1;
    out[7] = e0 - o1;
    out[1] = e1 + o3;
    out[6] = e1 - o3;
    out[2] = e2 + o5;
    out[5] = e2 - o5;
    out[3] = e3 + o7;
    out[4] = e3 - o7;
}

// w[k][j]: the weight of input k in output j of Transform8.
struct WeightTable {
    int32_t w[8][8] = {};
    constexpr WeightTable() {
        for (int k = 0; k < 8; ++k) {
            int32_t c[8] = {}, x[8] = {};
            c[k] = 1;
            Transform8(c, x);
            for (int j = 0; j < 8; ++j)
                w[k][j] = x[j];
        }
    }
};

inline constexpr WeightTable kWeights;

// For a coefficient c alone at raster position n, the pairs of 16-bit
// factors that work the transform in two multiply-adds of pairs: lane x of
// row, with (c, 1), gives row value x of the row pass (a coefficient of row
// 0 of the transform, n % 8 == 0, gives 8 c exactly: weight 16384 and a
// rounding below 2048 do that); lane y of column, with (r, 16), gives output
// row y of the column pass from row value r (16 * 32766 is its rounding).
// One 64-byte line a position, which the block stage loads ahead.
struct alignas(64) CImpulsePairs {
    int32_t row[8];
    int32_t column[8];
};

constexpr int32_t PairOf16(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint16_t>(low) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

struct CImpulseTable {
    CImpulsePairs at[64] = {};
    constexpr CImpulseTable() {
        for (int n = 0; n < 64; ++n) {
            for (int k = 0; k < 8; ++k) {
                at[n].row[k] = PairOf16(n % 8 == 0 ? 16384 : kWeights.w[n % 8][k], kRowBias);
                at[n].column[k] = PairOf16(kWeights.w[n / 8][k], 32766);
            }
        }
    }
};
static_assert(16 * 32766 == kColumnBias && kRowBias < 2048 && (16384 * 2048) % (1 << kRowShift) == 0);

inline constexpr CImpulseTable kImpulsePairs;

// Every output of a block of only its DC: the row pass's 8 times it, then the
// column pass. Halves (a DC of 4 mod 8, which dequantisation never gives)
// round towards zero.
inline int16_t DcOnlyValue(int32_t dc) {
    return static_cast<int16_t>((int64_t{dc} * 8 * kC4 + kColumnBias) >> kColumnShift);
}

}  // namespace exact_idct

}  // namespace quon
