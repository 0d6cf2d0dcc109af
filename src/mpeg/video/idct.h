// 8x8 inverse DCT of the video decoder: a two-pass 13-bit fixed-point transform and
// a shortcut for blocks holding one non-zero coefficient.
#pragma once

#include <cstdint>

namespace quon {

// Row n is InverseDct of a block holding 2048 at raster position n and 0 elsewhere.
// Built once during static initialisation, before any decoder exists; read-only
// afterwards.
extern const int16_t (&impulseTable)[64][64];

// Transforms the 64 coefficients of `block` (raster order, row = vertical frequency)
// in place into sample or residual values (row = picture row). Arithmetic wraps at
// 32 bits and every stored value keeps its low 16 bits, so no input is an error.
void InverseDct(int16_t* block);

// The same for a block whose only non-zero coefficient sits at raster position n
// (0-63), scaled from impulseTable: within 2 of InverseDct (the rounded rows,
// scaled by a level near the top of the range, add up to one more).
void InverseDctSingle(int16_t* block, int n);

}  // namespace quon
