// Slice and macroblock layer (ISO/IEC 11172-2, 2.4.2.7 and 2.4.3.6): the
// address increment with skipped macroblocks, the macroblock type, quantiser
// changes, motion codes and vectors, the coded block pattern, and for each of
// the six blocks its decoding (block.h) and reconstruction (motion.h).
//
// Reads: the bits; the sequence's macroblock size and matrices; the picture
// state (coding type, f codes, full-pel flags, the pictures).
// Writes: the macroblock state; the picture's macroblock cursor; the slice's
// quantiser scale; the current picture, through the block and motion stages.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"

namespace quon {

// True when a macroblock was decoded, false for bad data (the step then
// drops the rest of the slice).
bool DecodeMacroblock(CBitReader& bits, const CSequenceState& sequence, CPictureState& picture,
                      CSliceState& slice, CMacroblockState& macroblock, const CVideoDsp& dsp);

// ISO/IEC 11172-2, 2.4.4.2: the vector from its codes and the predictor,
// which it moves on; the predictor keeps the value before full-pel doubling.
MotionVector ReconstructVector(CMotionCodes motion, CMotionRange range, MotionVector* predictor);

}  // namespace quon
