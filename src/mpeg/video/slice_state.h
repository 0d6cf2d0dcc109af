// What lives for one slice: its header and dequantisation weights, and the
// macroblock layer's state, whose predictors every slice starts afresh.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/video_syntax.h"

namespace quon {

// Slice header, and the dequantisation weights that follow its quantiser scale.
struct CSliceState {
    uint32_t sliceVerticalPosition = 0;  // 1-175
    uint32_t quantiserScale = 0;
    ByteBufferPtr sliceExtraInformation;
    // Matrix entries times the quantiser scale that they were made for, so a
    // coefficient needs no multiplication for its weight; any scale above 31
    // marks them stale after a matrix changes.
    // In scan order, each with its raster position in the low byte.
    uint64_t intraWeights[64];
    uint64_t nonIntraWeights[64];
    uint32_t intraWeightsScale = ~0u;
    uint32_t nonIntraWeightsScale = ~0u;
    // Every weight at least 8: no short code word then dequantises to 0.
    bool intraWeightsLarge = false;
    bool nonIntraWeightsLarge = false;
    // Some weight so large that a short code word may dequantise beyond 2047,
    // where the exact mode saturates.
    bool intraWeightsSaturate = true;
    bool nonIntraWeightsSaturate = true;
};

// Macroblock layer: the macroblock being decoded and what the next one
// predicts from.
struct CMacroblockState {
    int32_t macroblockAddress = -1;
    MotionVector forwardCode{};  // horizontal, vertical
    MotionVector forwardResidual{};
    MotionVector backwardCode{};
    MotionVector backwardResidual{};
    int32_t codedBlockPattern = 0;  // bit 5 = block 0 ... bit 0 = block 5; -1 after an invalid code word
    uint8_t macroblockIntra = 0;
    uint8_t previousForward = 0;
    uint8_t previousBackward = 0;
    int32_t lastIntraAddress = -2;
    MotionVector forwardPredictor{};
    MotionVector backwardPredictor{};
    // The blocks of the latest macroblock reconstructed so far where its
    // blocks are read with checks, and so may raise; 0 everywhere else, so
    // that a macroblock cut off by the end of the data is known to be partly done.
    int32_t blocksPlaced = 0;
    // The address of the latest macroblock whose header, read with checks,
    // held an invalid code word; -1 when none did in the current picture.
    int32_t invalidHeaderAt = -1;
    alignas(32) int16_t block[64] = {};
    int16_t dcPredictor[3] = {};  // Y, Cb, Cr, times 8
};

}  // namespace quon
