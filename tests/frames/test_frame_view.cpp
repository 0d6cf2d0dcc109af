// The YV12 layout and the picture copy that frames, surfaces and sources share.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quon
