// Code tables of the video decoder.
#pragma once

#include <cstdint>

#include "frames/picture_time.h"

namespace quon {

// ISO/IEC 11172-2 2.4.3.2: picture_rate, in pictures per 1,000 seconds,
// indexed by the 4-bit code. The forbidden code 0 and the reserved codes
// 9-15 read as 30 pictures per second.
inline constexpr uint32_t pictureRateTable[16] = {
    30000, 23976, 24000, 25000, 29970, 30000, 50000, 59940,
    60000, 30000, 30000, 30000, 30000, 30000, 30000, 30000,
};

// The same rates exactly, as pictures per second numerator / denominator,
// for reporting the rate (frame times follow the table above).
inline constexpr CFrameRate pictureRateFractions[16] = {
    {30, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
    {60, 1}, {30, 1},       {30, 1}, {30, 1}, {30, 1},       {30, 1}, {30, 1}, {30, 1},
};

// ISO/IEC 11172-2 2.4.3.2: pel_aspect_ratio, a pel's height over its width
// in ten-thousandths, indexed by the 4-bit code; 0 for the forbidden code 0
// and the reserved code 15 (aspect unknown).
inline constexpr uint32_t pelAspectTable[16] = {
    0, 10000, 6735, 7031, 7615, 8055, 8437, 8935, 9157, 9815, 10255, 10695, 10950, 11575, 12015, 0,
};
// A pel's width over its height is stated as the closest fraction of terms
// up to this, as other decoders state it (3: 16:9 at 625 lines is 64:45).
inline constexpr uint32_t kPelAspectTermLimit = 255;

// ISO/IEC 11172-2 2.4.3.2: default intra_quantizer_matrix, raster order
// (row = vertical frequency, column = horizontal frequency).
inline constexpr uint8_t defaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// ISO/IEC 11172-2 2.4.3.2: the default non_intra_quantizer_matrix is 16 everywhere.
inline constexpr uint8_t defaultNonIntraValue = 16;

// ISO/IEC 11172-2 2.4.4.1: zigzag scanning order: scan position -> raster position.
inline constexpr uint8_t zigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,  //
};

}  // namespace quon
