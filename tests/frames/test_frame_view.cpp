// The YV12 layout and the picture copy that frames, surfaces and sources share.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "frames/frame_view.h"

namespace quon {
namespace {

TEST(FrameView, Yv12PlanesFollowEachOther) {
    std::vector<uint8_t> bytes(64 * 10 * 3 / 2);
    const CFrameView v = Yv12View(bytes.data(), 64, 10, 50, 9);
    EXPECT_EQ(v.y, bytes.data());
    EXPECT_EQ(v.cr, bytes.data() + 640);
    EXPECT_EQ(v.cb, bytes.data() + 640 + 160);
    EXPECT_EQ(v.yPitch, 64u);
    EXPECT_EQ(v.chromaPitch, 32u);
    EXPECT_EQ(v.width, 50u);
    EXPECT_EQ(v.height, 9u);
}

TEST(FrameView, CopyIsClippedToTheSmallerPicture) {
    // A 6 x 4 picture at pitch 8 into a 4 x 6 one at pitch 4: 4 x 4 luma and
    // 2 x 2 chroma samples move, nothing else is touched.
    std::vector<uint8_t> from(8 * 4 * 3 / 2), to(4 * 6 * 3 / 2, 0xEE);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<uint8_t>(i);
    const CConstFrameView source = Yv12View<const uint8_t>(from.data(), 8, 4, 6, 4);
    const CFrameView target = Yv12View(to.data(), 4, 6, 4, 6);
    CopyPicture(source, target);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(target.y[r * 4 + c], r < 4 ? source.y[r * 8 + c] : 0xEE) << r << "," << c;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(target.cr[r * 2 + c], r < 2 ? source.cr[r * 4 + c] : 0xEE) << r << "," << c;
            EXPECT_EQ(target.cb[r * 2 + c], r < 2 ? source.cb[r * 4 + c] : 0xEE) << r << "," << c;
        }
}

// CopyPlane against a copy byte by byte, into a plane whose pitch gaps and
// surroundings hold a guard value: the rows arrive and nothing else changes.
// Small planes, large contiguous ones (one copy of the whole), large pitched
// ones with odd widths and starts off any alignment.
TEST(FrameView, CopyPlaneMovesTheRowsAndNothingElse) {
    struct Case {
        size_t columns, rows, dstPitch, srcPitch;
        size_t dstOffset;  // from a 64-byte boundary
    };
    const Case cases[] = {
        {176, 144, 176, 176, 0},    {360, 288, 368, 360, 8},     {1920, 1088, 1920, 1920, 0},
        {1920, 544, 1920, 1920, 5}, {1000, 600, 1024, 1000, 0},  {1000, 600, 1024, 1008, 3},
        {960, 544, 960, 960, 16},   {1917, 300, 1984, 1920, 40}, {7, 1, 7, 9, 1},
    };
    constexpr size_t kGuard = 64;
    constexpr uint8_t kGuardByte = 0xA5;
    std::mt19937 random(20240607);
    for (const Case& c : cases) {
        std::vector<uint8_t> src(c.srcPitch * c.rows);
        for (uint8_t& byte : src)
            byte = static_cast<uint8_t>(random());
        const size_t area = c.dstPitch * c.rows;
        std::vector<uint8_t> expected(area + 2 * kGuard + 64, kGuardByte), actual = expected;
        const size_t misalign = reinterpret_cast<uintptr_t>(actual.data() + kGuard) & 63;
        const size_t start = kGuard + ((64 - misalign + c.dstOffset) & 63);
        for (size_t r = 0; r < c.rows; ++r)
            for (size_t x = 0; x < c.columns; ++x)
                expected[start + r * c.dstPitch + x] = src[r * c.srcPitch + x];
        CopyPlane(actual.data() + start, c.dstPitch, src.data(), c.srcPitch, c.columns, c.rows);
        ASSERT_EQ(actual, expected) << c.columns << "x" << c.rows << " pitch " << c.dstPitch << " from "
                                    << c.srcPitch;
    }
}

}  // namespace
}  // namespace quon
