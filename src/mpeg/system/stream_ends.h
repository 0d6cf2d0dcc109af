// The number of pictures an MPEG-1 video stream shows, estimated from the
// two ends of the file alone, so that a long file's duration is known when
// it opens, long before the index has read it all.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace quon {

// System stream: from the first and the greatest presentation time stamp of
// video stream 0xE0 + `videoStreamNumber` in the first and the last bytes of
// the file. Bare stream: from the time codes of the first and the last GOP
// header and the pictures after the last (a file short enough is counted
// whole). `rateNumerator / rateDenominator` is the picture rate. -1 when
// the ends tell nothing sure (no time stamps, time codes that stand still
// or go back). Leaves the stream's position where it was.
int64_t EstimatePictureCount(CStream* stream, bool systemStream, int32_t videoStreamNumber,
                             uint32_t rateNumerator, uint32_t rateDenominator);

}  // namespace quon
