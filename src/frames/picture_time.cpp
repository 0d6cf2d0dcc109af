/*
 * Turns a picture's index into its presentation time with integer arithmetic alone.
 */
#include "frames/picture_time.h"

#include <limits>

namespace quon {

int64_t PictureTime(int64_t index, CFrameRate rate) {
    if (rate.numerator == 0 || rate.denominator == 0)
        return 0;
    // Multiplying before dividing keeps the fraction: index 1 at 30000/1001 gives 333666.
    const __int128 time = static_cast<__int128>(index) * rate.denominator * 10'000'000 / rate.numerator;
    if (time > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (time < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(time);
}

}  // namespace quon
