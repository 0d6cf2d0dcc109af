// The copy of complete pictures into pool frames: plane order, the pitch
// that Lock reports, clipping to frames smaller or larger than the picture,
// and delivery after a failed lock. The pictures carry no macroblock; the
// test paints the picture buffers itself.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "display/display_surface.h"
#include "support/decoder_under_test.h"
#include "support/mpeg_stream_writer.h"
#include "support/recording_downstream.h"

using kelvra_test::DecoderUnderTest;
using quon::CDisplaySurface;

namespace quon {
namespace {

using kelvra_test::CodedPicture;
using kelvra_test::VideoSequence;
using kelvra_test::WrapVideo;

constexpr uint32_t kWidth = 80, kHeight = 48;  // whole macroblocks
constexpr uint8_t kUntouched = 0xEE;

// The value wraps at 256, and one row of 80 samples shifts it by 560, which is 48 modulo 256.
// Sample 0 is 3 and the sample below it, index 80, is 51, so a copy that steps by the wrong pitch
// gives wrong values from the second row on.
uint8_t LumaAt(size_t i) {
    return static_cast<uint8_t>(i * 7 + 3);
}
// Cb and Cr use different steps and masks so that swapped planes show up: at index 0 Cb is 0x41
// and Cr is 0x82.
uint8_t CbAt(size_t i) {
    return static_cast<uint8_t>((i * 5 + 1) ^ 0x40);
}
uint8_t CrAt(size_t i) {
    return static_cast<uint8_t>((i * 3 + 2) ^ 0x80);
}

// Paints the picture that fills what pictures leave out before there is a
// reference: pictures without macroblocks then all show it.
void Paint(CMpeg1VideoDecoder* decoder) {
    {
        CPictureBuffer* picture = decoder->StoreForTesting().StandIn();
        ASSERT_NE(picture, nullptr);
        // The picture buffer is indexed without padding between rows, so row r begins at r *
        // kWidth whatever the pitch of the frame it is later copied to.
        for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i)
            picture->y[i] = LumaAt(i);
        for (size_t i = 0; i < size_t{kWidth} * kHeight / 4; ++i) {
            picture->cb[i] = CbAt(i);
            picture->cr[i] = CrAt(i);
        }
    }
}

// Checks one locked frame against the painted picture: Y, then Cr, then Cb,
// at the reported pitch; what lies outside the picture keeps kUntouched.
void ExpectFrameHoldsPicture(CVideoFrame* frame, bool prefilled) {
    uint32_t w = 0, h = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(Lock(frame, &w, &h, &pitch, &base));
    const size_t p = static_cast<size_t>(pitch);
    // Counts mismatches over all three planes of the frame; only the first three are reported,
    // which is enough to fail the test without thousands of messages.
    int wrong = 0;
    auto check = [&](const char* plane, uint8_t got, bool inside, uint8_t expected, uint32_t r, uint32_t c) {
        // Without a prefill nothing is known about the bytes outside the picture, so they are not
        // compared.
        if (!inside && !prefilled)
            return;
        const uint8_t want = inside ? expected : kUntouched;
        if (got != want && ++wrong <= 3)
            ADD_FAILURE() << plane << " row " << r << " column " << c << ": " << int(got) << " not "
                          << int(want);
    };
    // The loops run over the frame's size, not the picture's: a smaller frame checks the clipped
    // top left part, a larger one also checks the border that the copy must leave alone.
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            check("Y", base[r * p + c], r < kHeight && c < kWidth, LumaAt(size_t{r} * kWidth + c), r, c);
    const uint8_t* cr = base + p * h;
    // A chroma row takes half the luma pitch and there are h / 2 of them. With a pitch of 64 and
    // 18 rows, Cr begins at byte 1152 and Cb 288 bytes later, at 1440.
    const uint8_t* cb = cr + (p / 2 * h) / 2;
    for (uint32_t r = 0; r < h / 2; ++r) {
        for (uint32_t c = 0; c < w / 2; ++c) {
            // In a 100x50 frame each chroma plane is 50x25 but the picture fills 40x24 of it, so
            // columns 40 to 49 and row 24 must still hold kUntouched.
            const bool inside = r < kHeight / 2 && c < kWidth / 2;
            check("Cr", cr[r * (p / 2) + c], inside, CrAt(size_t{r} * kWidth / 2 + c), r, c);
            check("Cb", cb[r * (p / 2) + c], inside, CbAt(size_t{r} * kWidth / 2 + c), r, c);
        }
    }
    Unlock(frame);
}

TEST(PictureStore, CopiesIntoFramesAtTheirPitchClippedToTheirSize) {
    struct Case {
        const char* name;
        bool surfaces;
        uint32_t frameWidth, frameHeight;  // 0: as the decoder configures the pool
    } cases[] = {
        {"system memory, the picture's size", false, 0, 0},
        {"surfaces with a pitch above the width", true, 0, 0},
        {"smaller frames", false, 48, 32},
        {"smaller surfaces", true, 40, 18},
        {"larger frames", false, 96, 64},
        {"larger surfaces", true, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvra_test::CNullPresenter presenter;
        CDisplaySurface display;
        ASSERT_TRUE(display.Initialize(&presenter));
        DecoderUnderTest t(
            WrapVideo(VideoSequence({{0, 1}, {1, 1}, {2, 3}, {3, 1}}, {.width = kWidth, .height = kHeight})),
            c.surfaces ? &display : nullptr);
        CFramePool& pool = t.downstream.pool;
        const bool prefilled = c.frameWidth != 0;
        if (prefilled) {
            // A pool filled before the decoder keeps its frames.
            pool.Configure({3, c.frameWidth, c.frameHeight}, nullptr);
            pool.AllocateFrames();
            for (CVideoFrame* frame : pool.frames) {
                uint32_t w, h;
                int32_t pitch;
                uint8_t* base;
                ASSERT_TRUE(Lock(frame, &w, &h, &pitch, &base));
                // One and a half times pitch * h covers Y and both chroma planes, including the
                // padding at the end of each row.
                std::memset(base, kUntouched, size_t(pitch) * h * 3 / 2);
                Unlock(frame);
            }
        }
        ASSERT_TRUE(t.Step());
        if (c.surfaces) {
            uint32_t w, h;
            int32_t pitch;
            uint8_t* base;
            ASSERT_TRUE(Lock(pool.frames[0], &w, &h, &pitch, &base));
            Unlock(pool.frames[0]);
            // With a pitch equal to the width, a copy that ignored the pitch would pass unnoticed.
            EXPECT_GT(static_cast<uint32_t>(pitch), w) << "the case needs a padded pitch";
        }
        Paint(t.decoder.get());
        t.downstream.inspect = [prefilled](CVideoFrame* frame) { ExpectFrameHoldsPicture(frame, prefilled); };
        EXPECT_EQ(t.RunToEnd(), "");
        // The frame checks run only on delivery, so without this count a decoder that delivered
        // nothing would pass.
        EXPECT_EQ(t.downstream.delivered.size(), 4u);
    }
}

TEST(PictureStore, AFrameThatCannotBeLockedIsStillDeliveredWithItsTime) {
    kelvra_test::CNullPresenter presenter;
    CDisplaySurface display;
    ASSERT_TRUE(display.Initialize(&presenter));
    DecoderUnderTest t(WrapVideo(VideoSequence({{0, 1}, {3, 2}, {1, 3}, {2, 3}}, {.rateCode = 3})), &display);
    ASSERT_TRUE(t.Step());
    // Proves that the pool's frames lie on surfaces; in system memory, detaching the presenter
    // would not make their locks fail.
    ASSERT_NE(t.downstream.pool.frames[0]->surface, nullptr);
    display.DetachPresenter();  // surfaces can no longer be locked
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(t.downstream.Times(), (std::vector<int64_t>{0, 400000, 800000, 1200000}));
}

TEST(PictureStore, ReferencesMoveOnAndFramesComeBack) {
    // When P picture 6 arrives, 3 moves from future to past reference and the buffer of 0 becomes
    // free for reuse, which is how three buffers suffice for seven pictures.
    DecoderUnderTest t(WrapVideo(VideoSequence({{0, 1}, {3, 2}, {1, 3}, {2, 3}, {6, 2}, {4, 3}, {5, 3}})));
    CMpeg1VideoDecoder& d = *t.decoder;
    int most = 0;
    while (t.Step()) {
        int references = 0;
        std::vector<const CPictureBuffer*> pictures;
        for (size_t i = 0; i < d.Store().BufferCount(); ++i)
            pictures.push_back(d.Store().BufferForTesting(i));
        EXPECT_LE(pictures.size(), 3u) << "two references and the picture being decoded";
        for (const CPictureBuffer* picture : pictures) {
            if (picture->referenceFlags != kFreePicture)
                ++references;
            if (picture->frame != nullptr) {
                EXPECT_TRUE(picture->referenceFlags != kFreePicture)
                    << "only references hold frames between steps";
            }
        }
        EXPECT_LE(references, 2);
        // Either reference may be missing early in the stream, so each is checked only once it is
        // set.
        if (d.Store().Past() != nullptr) {
            EXPECT_EQ(d.Store().Past()->referenceFlags, uint32_t{kPastPicture});
            EXPECT_NE(d.Store().Past(), d.Store().Future());
        }
        if (d.Store().Future() != nullptr) {
            EXPECT_EQ(d.Store().Future()->referenceFlags, uint32_t{kFuturePicture});
        }
        most = std::max(most, references);
    }
    // The checks in the loop are upper bounds that hold even if no reference is ever kept; this
    // shows that both were held at once.
    EXPECT_EQ(most, 2);
    EXPECT_EQ(t.downstream.delivered.size(), 7u);
    // The decoder's references may still hold frames after the last step, so it must be destroyed
    // before the use counts can be expected to be zero.
    t.decoder.reset();
    for (const CVideoFrame* frame : t.downstream.pool.frames)
        EXPECT_EQ(frame->useCount, 0);
}

}  // namespace
}  // namespace quon
