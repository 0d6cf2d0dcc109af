// What lives for the whole sequence: the sequence header (sizes, rate,
// matrices), the decoding mode and its kernel table, and the group of
// pictures header. Written
// only by the header parsers; the picture and slice decoding read it const.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/dsp.h"

namespace quon {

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
    // How pictures are reconstructed: in the standard decode the block stage
    // saturates its dequantised values and the motion stage predicts as
    // ISO/IEC 11172-2 does. Set once, with the table below.
    DecodeMode mode = DecodeMode::kFast;
    // The table of hot kernels every stage calls, the mode's, chosen once (not owned).
    const CVideoDsp* dsp = &VideoDspFor(DecodeMode::kFast);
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

}  // namespace quon
