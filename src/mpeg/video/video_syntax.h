// Values of the video syntax that every stage speaks of: picture types,
// motion vectors and their codes, run/level pairs.
#pragma once

#include <cstdint>

namespace quon {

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

}  // namespace quon
