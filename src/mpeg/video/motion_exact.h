// The exact mode's reconstruction, as ISO/IEC 11172-2, 2.4.4.2 and 2.4.4.3
// define it: half-pel samples from two neighbours, or four on the diagonal,
// rounded; bidirectional prediction from both full half-pel predictions,
// averaged with rounding; skipped B macroblocks predicted the same way. The
// motion stage (motion.h) hands its blocks here in the standard decode;
// skipped P macroblocks are copies in both modes.
//
// Reads and writes what the motion stage does.
#pragma once

#include <cstdint>

#include "mpeg/video/decoder_state.h"
#include "mpeg/video/motion.h"

namespace quon {

// Block i of the macroblock at `address` from the forward reference, the
// backward one, or both (either vector may be null); `residual` is null for a
// block that is not coded.
void PredictExact(const CReconstruction& r, int32_t address, int32_t i, const MotionVector* forward,
                  const MotionVector* backward, const int16_t* residual);

// Skipped macroblocks first to last of a B picture: the previous macroblock's
// directions with the current predictors, without residual.
void SkipBMacroblocksExact(const CReconstruction& r, const CMacroblockState& macroblock, int32_t first,
                           int32_t last);

}  // namespace quon
