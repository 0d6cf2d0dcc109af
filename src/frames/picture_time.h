// Presentation times of pictures at a constant rate: the one rule every
// source stamps its frames with.
#pragma once

#include <cstdint>

namespace quon {

// numerator / denominator pictures a second; {0, 0} when unknown.
struct CFrameRate {
    uint32_t numerator;
    uint32_t denominator;
};

// Time of picture `index` (0 is the first) at `rate`, in 100 ns units:
// index x denominator x 10^7 / numerator, the division truncating toward 0.
// Worked out afresh from the count, so that times never drift; formed in 128
// bits and clamped, so that no index or rate overflows; 0 for a rate with a
// zero part.
int64_t PictureTime(int64_t index, CFrameRate rate);

}  // namespace quon
