// Block layer (ISO/IEC 11172-2, 2.4.3.7 and 2.4.4): one block's DC
// prediction, run/level code words, zigzag placement and dequantisation, then
// the inverse DCT in place.
//
// Reads: the bits; the sequence's quantiser matrices; the slice's quantiser
// scale; the macroblock's intra flag, address and last intra address.
// Writes: macroblock.block (raster order) and, for intra blocks,
// macroblock.dcPredictor; the slice's dequantisation weights when the scale
// or a matrix changed.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_cache.h"
#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"

namespace quon {

// Block `index` (0-3 luminance, 4 Cb, 5 Cr) into macroblock.block as samples
// (intra) or residual.
void DecodeBlock(CBitReader& bits, const CSequenceState& sequence, CSliceState& slice,
                 CMacroblockState& macroblock, const CVideoDsp& dsp, int32_t index);

// Starts the cache where enough words are buffered for any six blocks; false
// near the end of the data, where DecodeBlock with the reader checks its
// reads as it goes.
bool StartBlockBits(CBitReader& bits, CBlockBits* shared);
void FinishBlockBits(const CBlockBits& shared);

// DecodeBlock through a macroblock's cache.
void DecodeBlock(CBlockBits& shared, const CSequenceState& sequence, CSliceState& slice,
                 CMacroblockState& macroblock, const CVideoDsp& dsp, int32_t index);

// DecodeBlock without the transform: the dequantised coefficients stay in
// macroblock.block; returns how many are non-zero, and the raster position of
// the last of them through lastNonZero.
int32_t DecodeBlockCoefficients(CBitReader& bits, const CSequenceState& sequence, CSliceState& slice,
                                CMacroblockState& macroblock, int32_t index, int32_t* lastNonZero);

// The exact mode's DecodeBlockCoefficients: every dequantised value
// saturates to [-2048, 2047] after the parity step, as ISO/IEC 11172-2,
// 2.4.4.1 and 2.4.4.2 say. DecodeBlock calls it in the standard decode.
int32_t DecodeSaturatedBlockCoefficients(CBitReader& bits, const CSequenceState& sequence, CSliceState& slice,
                                         CMacroblockState& macroblock, int32_t index, int32_t* lastNonZero);

// One run/level code word through coefficientFirstLookup or coefficientNextLookup (vlc_tables.h).
RunLevel DecodeCoefficient(CBitReader& bits, const uint16_t* table);

}  // namespace quon
