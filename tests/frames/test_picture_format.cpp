// Sample aspects: the fractions the sources state and the size a picture
// shows at.
#include <gtest/gtest.h>

#include "frames/picture_format.h"

namespace quon {
namespace {

TEST(PictureFormat, DisplaySizeStretchesOneSideOnly) {
    struct Case {
        uint32_t width, height;
        CSampleAspect aspect;
        uint32_t shownWidth, shownHeight;
    } const cases[] = {
        {720, 576, {64, 45}, 1024, 576},  // 16:9 at 625 lines
        {720, 480, {32, 27}, 853, 480},   // 16:9 at 525 lines: 853.3
        {720, 576, {16, 15}, 768, 576},   // 4:3 at 625 lines
        {720, 480, {8, 9}, 720, 540},     // narrow samples: taller, never narrower
        {352, 288, {1, 1}, 352, 288},
        {352, 288, {0, 0}, 352, 288},  // unknown: square
        {352, 288, {0, 1}, 352, 288},
        {352, 288, {5, 0}, 352, 288},
        {100, 100, {16, 1}, 1600, 100},  // the widest still taken
        {100, 100, {1, 16}, 100, 1600},
        {100, 100, {17, 1}, 100, 100},  // beyond: a broken stream, shown square
        {100, 100, {1, 17}, 100, 100},
        {100, 100, {0xFFFFFFFF, 0xFFFFFFFE}, 100, 100},  // no overflow: 1.0000000002 rounds away
        {8192, 8192, {16, 1}, 131072, 8192},
        {3, 2, {3, 2}, 5, 2},  // 4.5 rounds up
    };
    for (const Case& c : cases) {
        uint32_t width = 0, height = 0;
        DisplaySize(c.width, c.height, c.aspect, &width, &height);
        EXPECT_EQ(width, c.shownWidth)
            << c.width << "x" << c.height << " " << c.aspect.numerator << ":" << c.aspect.denominator;
        EXPECT_EQ(height, c.shownHeight)
            << c.width << "x" << c.height << " " << c.aspect.numerator << ":" << c.aspect.denominator;
    }
}

TEST(PictureFormat, ReducedAndClosestFractions) {
    EXPECT_EQ(ReducedAspect(128, 90), (CSampleAspect{64, 45}));
    EXPECT_EQ(ReducedAspect(4, 3), (CSampleAspect{4, 3}));
    EXPECT_EQ(ReducedAspect(0, 3), (CSampleAspect{0, 0}));
    EXPECT_EQ(ReducedAspect(3, 0), (CSampleAspect{0, 0}));
    EXPECT_EQ(ReducedAspect(0xFFFFFFFF, 0xFFFFFFFF), (CSampleAspect{1, 1}));

    EXPECT_EQ(ClosestAspect(10000, 7031, 255), (CSampleAspect{64, 45}));
    EXPECT_EQ(ClosestAspect(10000, 10000, 255), (CSampleAspect{1, 1}));
    EXPECT_EQ(ClosestAspect(1, 3, 255), (CSampleAspect{1, 3}));
    EXPECT_EQ(ClosestAspect(1000, 1, 255), (CSampleAspect{255, 1}));  // a term at the limit
    EXPECT_EQ(ClosestAspect(1, 1000, 255), (CSampleAspect{1, 255}));
    EXPECT_EQ(ClosestAspect(10000, 0, 255), (CSampleAspect{0, 0}));
    EXPECT_EQ(ClosestAspect(0xFFFFFFFF, 1, 0xFFFF), (CSampleAspect{0xFFFF, 1}));
}

}  // namespace
}  // namespace quon
