// 8x8 inverse DCT of the exact mode: accurate to IEEE 1180-1990 with margin on
// every input of 12 bits, and a single-coefficient shortcut that scales the
// basis function instead of a rounded transform.
#pragma once

#include <cstdint>

namespace quon {

// Transforms the 64 coefficients of `block` (raster order, row = vertical
// frequency) in place. The row pass keeps three fractional bits, two more than
// the fast transform, and the column pass works in 64 bits, so no input of 16 bits
// overflows; outputs keep their low 16 bits (only inputs beyond 12 bits can
// reach past them). A block with only row 0 is scaled in one step, without
// the rounding between the passes.
void InverseDctExact(int16_t* block);

// A block whose only non-zero coefficient sits at raster position n (0-63):
// the coefficient times the basis function with 15 fractional bits, rounded.
// Within one of InverseDctExact; for n = 0 the same values.
void InverseDctExactSingle(int16_t* block, int n);

// Row n is the basis function of raster position n scaled by 2^15 and rounded
// (row 0 is 4096 everywhere); what InverseDctExactSingle multiplies by.
extern const int16_t (&exactBasisTable)[64][64];

namespace exact_idct {

// Row pass: outputs as (x + kRowBias) >> kRowShift of the 13-bit fixed-point
// transform, a DC alone giving 8 times itself (three fractional bits; the
// fast transform keeps one).
inline constexpr int kRowShift = 10;
inline constexpr int32_t kRowBias = 1 << (kRowShift - 1);
// Column pass: a DC alone gives one eighth of itself.
inline constexpr int kColumnShift = 19;
inline constexpr int64_t kColumnBias = int64_t{1} << (kColumnShift - 1);
// A block whose rows 1-7 are zero: its row 0 transformed once and scaled by
// 8192 / 2^(kRowShift + kColumnShift) = 2^-16, the same for every row.
inline constexpr int kFirstRowShift = kRowShift + kColumnShift - 13;
inline constexpr int32_t kFirstRowBias = 1 << (kFirstRowShift - 1);

}  // namespace exact_idct

}  // namespace quon
