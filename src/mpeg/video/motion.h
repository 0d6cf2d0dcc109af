// Reconstruction (ISO/IEC 11172-2, 2.4.4.2 and 2.4.4.3): intra blocks,
// motion-compensated prediction plus residual, and skipped macroblocks. The
// prediction is deliberately cheap: half-pel samples average two neighbours
// (also diagonally), bidirectional prediction uses only the full-pel part of
// both vectors, and skipped B macroblocks truncate their averages.
//
// Reads: the picture state (coding type, full-pel flags and the references),
// the sequence's mbWidth, the macroblock's address, its residual block and,
// for skipped B macroblocks, its predictors and previous directions.
// Writes: the current picture only.
#pragma once

#include <cstdint>

#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"

namespace quon {

// Where reconstruction writes and what it predicts from; made for each
// macroblock, it only points at the decoder's state.
struct CReconstruction {
    const CPictureState& picture;
    uint32_t mbWidth;
    const CVideoDsp& dsp;
};

// Block i (0-3 luminance, 4 Cb, 5 Cr) of the macroblock at `address`; a
// block outside the picture buffers is not written. `residual` is null for a
// block that is not coded.
void StoreIntra(const CReconstruction& r, int32_t address, int32_t i, const int16_t* samples);
// P pictures predict from the newest reference, B pictures forward from the older.
void PredictForward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                    const int16_t* residual);
void PredictBackward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                     const int16_t* residual);
void PredictBidirectional(const CReconstruction& r, int32_t address, int32_t i, MotionVector forward,
                          MotionVector backward, const int16_t* residual);

// Skipped macroblocks first to last (addresses), all six blocks. P: a copy of
// the newest reference. B: the previous macroblock's directions with the
// current predictors.
void SkipPMacroblocks(const CReconstruction& r, int32_t first, int32_t last);
void SkipBMacroblocks(const CReconstruction& r, const CMacroblockState& macroblock, int32_t first,
                      int32_t last);

// Fills `out` (size x size samples, row stride size) from a reference plane.
void BuildPrediction(const CVideoDsp& dsp, const uint8_t* plane, int32_t x, int32_t y, int32_t stride,
                     int32_t fullX, int32_t fullY, int32_t halfX, int32_t halfY, int32_t size, uint8_t* out);

}  // namespace quon
