// The decoder's state, grouped by the layer of the stream that sets it. Each
// stage's header says which of these it reads and which it writes.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"

namespace quon {

struct CPictureBuffer;

// picture_coding_type (ISO/IEC 11172-2, 2.4.3.4).
enum PictureCodingType : uint32_t { kIPicture = 1, kPPicture = 2, kBPicture = 3, kDPicture = 4 };

// A motion vector or predictor in half-pel units of the luminance plane.
struct MotionVector {
    int32_t x;
    int32_t y;
};

// The motion codes of one vector as read, horizontal and vertical: the
// motion_code and the motion_r residual of each component.
struct CMotionCodes {
    MotionVector code;
    MotionVector residual;
};

// The range of one direction's vectors: f = 1 << r_size, and whether the
// vectors count whole samples.
struct CMotionRange {
    int32_t f;
    bool fullPel;
};

// A decoded run/level pair; run 64 marks the end of block, 65 an invalid code
// word (vlc_tables.h), above every run an escape can carry.
struct RunLevel {
    int32_t run;
    int32_t level;
};

// Sequence header.
struct CSequenceState {
    uint32_t horizontalSize = 0;
    uint32_t verticalSize = 0;
    uint32_t mbHeight = 0;
    uint32_t mbWidth = 0;
    uint8_t pelAspectRatio = 0;
    uint8_t pictureRateCode = 0;
    uint32_t pictureRateMilli = 0;  // pictures per 1,000 s; 0 until the first sequence header
    uint32_t bitRate = 0;
    uint32_t vbvBufferSize = 0;
    bool constrainedParameters = false;
    uint8_t intraMatrix[64];     // raster order, row = vertical frequency
    uint8_t nonIntraMatrix[64];  // raster order
    ByteBufferPtr sequenceExtension;
    ByteBufferPtr sequenceUserData;
};

// Group of pictures header: kept only.
struct CGopState {
    bool dropFrame = false;
    uint32_t timeCodeHours = 0;
    uint32_t timeCodeMinutes = 0;
    uint32_t timeCodeSeconds = 0;
    uint32_t timeCodePictures = 0;
    bool closedGop = false;
    bool brokenLink = false;
    ByteBufferPtr gopExtension;
    ByteBufferPtr gopUserData;
};

// Picture header, and the pictures it is decoded into and predicted from.
struct CPictureState {
    uint32_t temporalReference = 0;  // not used for order or timing
    uint32_t pictureCodingType = 0;  // 1 I, 2 P, 3 B, 4 D; other values as read
    uint32_t vbvDelay = 0;
    bool fullPelForward = false;
    uint32_t forwardRSize = 0;
    uint32_t forwardF = 1;
    bool fullPelBackward = false;
    uint32_t backwardRSize = 0;
    uint32_t backwardF = 1;
    ByteBufferPtr pictureExtraInformation;
    ByteBufferPtr pictureExtension;
    ByteBufferPtr pictureUserData;

    CPictureBuffer* pastPicture = nullptr;
    CPictureBuffer* futurePicture = nullptr;
    CPictureBuffer* currentPicture = nullptr;

    CMotionRange ForwardRange() const { return {static_cast<int32_t>(forwardF), fullPelForward}; }
    CMotionRange BackwardRange() const { return {static_cast<int32_t>(backwardF), fullPelBackward}; }
};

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
    int32_t previousAddress = -1;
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
    alignas(32) int16_t block[64] = {};
    int16_t dcPredictor[3] = {};  // Y, Cb, Cr, times 8
};

}  // namespace quon
