// The one rule for picture times that every source stamps its frames with.
#include <gtest/gtest.h>

#include <limits>

#include "frames/picture_time.h"

namespace quon {
namespace {

TEST(PictureTime, CountTimesPeriodTruncatedWithoutDrift) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t index;
        CFrameRate rate;
        int64_t time;
    } const cases[] = {
        {0, {25, 1}, 0},
        {1, {25, 1}, 400'000},
        {250, {25, 1}, 100'000'000},
        {1, {30000, 1001}, 333'666},  // 333,666.67: the fraction is dropped
        {2, {30000, 1001}, 667'333},
        {3, {30000, 1001}, 1'001'000},  // no drift from a truncated period
        {108'000, {30000, 1001}, 36'036'000'000},
        {1, {29970, 1000}, 333'667},  // MPEG-1's rates in pictures per 1,000 s
        {1, {23976, 1000}, 417'083},
        {-1, {30000, 1001}, -333'666},  // before the first picture, as a bad granule gives
        {1, {0, 1}, 0},                 // no usable rate: never a division by zero
        {1, {25, 0}, 0},
        {kMax, {1, 1000}, kMax},  // clamped, not wrapped
        {kMin, {1, 1000}, kMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureTime(c.index, c.rate), c.time)
            << c.index << " at " << c.rate.numerator << "/" << c.rate.denominator;
}

}  // namespace
}  // namespace quon
