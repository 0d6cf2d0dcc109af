// The MPEG-1 video decoder's two ways of reconstructing pictures, chosen
// once for a decoder: its sequence state carries the mode, and the kernel
// table is the mode's.
#pragma once

#include <cstdint>

namespace quon {

// How the MPEG-1 decoder reconstructs pictures. kStandard gives the pictures
// ISO/IEC 11172-2 defines (saturating dequantisation, an inverse DCT within
// IEEE 1180-1990, the standard's prediction); kFast is the cheaper design,
// whose pictures drift from those along a group of pictures. Other sources
// have one way only.
enum class DecodeMode : int32_t { kStandard, kFast };

}  // namespace quon
