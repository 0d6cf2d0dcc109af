/*
 * Tests a display surface that holds one YV12 picture and tells an attached presenter about size
 * changes and finished pictures. Pixels go in through a lock and unlock pair or by showing a frame
 * surface, and come back out through a snapshot, while a recording presenter counts what it was
 * told. A display has to be initialized with a presenter before it can be locked, resized or shown
 * on. The cases cover refused calls, row padding, clipping, and a detach or resize in the middle
 * of a lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/error.h"
#include "display/display_surface.h"
#include "support/recording_presenter.h"

namespace {

using kelvra_test::RecordingPresenter;
using quon::CDisplaySurface;
using quon::CError;
using quon::CFrameSurface;
using quon::CSurfaceSnapshot;
using quon::CYv12Surface;

// Resize reports failure by throwing, so this turns the throw into a string that can be compared.
// An empty result means nothing was thrown; an exception other than CError passes through and
// fails the test.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const CError& error) {
        return error.what();
    }
    return "";
}

// Fills a locked YV12 picture: Y = row + column, Cr = 100 + row, Cb = 200 - row.
void FillPattern(uint8_t* base, int32_t pitch, uint32_t width, uint32_t height) {
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            base[r * pitch + c] = uint8_t(r + c);
    // The chroma planes follow the luma plane, Cr before Cb, each with half the pitch and half the
    // rows. At 352 x 240 with a pitch of 384, Cr starts at byte 92160 and Cb at 92160 + 192 * 240
    // / 2 = 115200, which ends the picture at 138240.
    uint8_t* cr = base + size_t(pitch) * height;
    uint8_t* cb = cr + (size_t(pitch / 2) * height) / 2;
    // The rows differ within each plane and the two planes run in opposite directions, so a
    // swapped plane or a wrong chroma pitch shows up as a mismatch. Only width / 2 bytes of each
    // row are written; the padding is left alone.
    for (uint32_t r = 0; r < height / 2; ++r) {
        std::memset(cr + r * (pitch / 2), 100 + r, width / 2);
        std::memset(cb + r * (pitch / 2), uint8_t(200 - r), width / 2);
    }
}

TEST(DisplaySurface, WithoutPresenterStaysNotReadyAndDrawsNothing) {
    CDisplaySurface display;
    EXPECT_FALSE(display.Initialize(nullptr));
    EXPECT_FALSE(display.IsReady());
    EXPECT_EQ(display.Width(), 640u);
    EXPECT_EQ(display.Height(), 480u);

    uint8_t* base = nullptr;
    int32_t pitch = 0;
    EXPECT_FALSE(display.LockVideoSurface(nullptr, nullptr, &pitch, &base));
    CFrameSurface* surface = nullptr;
    EXPECT_FALSE(display.CreateFrameSurface(352, 240, &surface));
    EXPECT_EQ(surface, nullptr);
    CYv12Surface frame(352, 240);
    EXPECT_FALSE(display.LockSurface(&frame, nullptr, nullptr, &pitch, &base));
    EXPECT_FALSE(display.ShowFrameSurface(352, 240, &frame));
    CSurfaceSnapshot snapshot;
    EXPECT_FALSE(display.Snapshot(&snapshot));
    // The other calls refuse by returning false; Resize has no result and throws instead.
    EXPECT_EQ(ErrorText([&] { display.Resize(352, 240); }), "DirectXが初期化されていません");
}

TEST(DisplaySurface, ResizeToSameSizeKeepsSurfaceAndToNewSizeStartsZeroed) {
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    display.Resize(352, 240);
    // One entry, not two: Initialize sets up 640 x 480 without reporting it as a resize.
    ASSERT_EQ(presenter.Resizes().size(), 1u);

    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(display.LockVideoSurface(&width, &height, &pitch, &base));
    EXPECT_EQ(width, 352u);
    EXPECT_EQ(height, 240u);
    EXPECT_EQ(pitch, 384);  // rows padded to 64 bytes
    const size_t bytes = size_t(pitch) * height * 3 / 2;
    for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(base[i], 0) << "byte " << i;
    // Marks the whole allocation, padding included, so that a surface cleared or replaced by the
    // next Resize would lose the mark in its last byte.
    std::memset(base, 0x5a, bytes);
    display.UnlockVideoSurface();

    display.Resize(352, 240);  // same size: nothing happens
    EXPECT_EQ(presenter.Resizes().size(), 1u);
    CSurfaceSnapshot kept;
    ASSERT_TRUE(display.Snapshot(&kept));
    EXPECT_EQ(kept.pixels[bytes - 1], 0x5a);

    display.Resize(176, 144);
    EXPECT_EQ(presenter.Resizes().back(), std::make_pair(176u, 144u));
    CSurfaceSnapshot fresh;
    ASSERT_TRUE(display.Snapshot(&fresh));
    EXPECT_EQ(fresh.width, 176u);
    EXPECT_EQ(fresh.pitch, 192);
    EXPECT_EQ(fresh.pixels.size(), size_t(192) * 144 * 3 / 2);
    // The count covers the padding as well: all 192 * 144 * 3 / 2 = 41472 bytes must be zero, with
    // none of the 0x5a marks carried over.
    EXPECT_EQ(std::count(fresh.pixels.begin(), fresh.pixels.end(), 0), long(fresh.pixels.size()));
}

TEST(DisplaySurface, FailedResizeKeepsTheOldSurface) {
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    // A zero width, a zero height and a side one past the limit; each must fail before the old
    // surface is given up and before the presenter hears of it.
    for (const auto& size : {std::pair{0u, 240u}, {352u, 0u}, {quon::kMaxSurfaceSide + 1, 16u}}) {
        // Plain variables: clang 14 cannot capture a structured binding in a lambda.
        const uint32_t w = size.first, h = size.second;
        EXPECT_EQ(ErrorText([&] { display.Resize(w, h); }), "オーバーレイサーフェスの作成に失敗しました")
            << w << "x" << h;
        EXPECT_TRUE(display.IsReady());
        EXPECT_EQ(display.Width(), 640u);
        EXPECT_EQ(display.Height(), 480u);
    }
    EXPECT_TRUE(presenter.Resizes().empty());
}

// A surface that another maker made is not this display's to lock or show.
class CForeignSurface : public CFrameSurface {};

TEST(DisplaySurface, FrameSurfacesHaveAPaddedPitch) {
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    CFrameSurface* surface = nullptr;
    EXPECT_FALSE(display.CreateFrameSurface(0, 240, &surface));
    EXPECT_FALSE(display.CreateFrameSurface(352, 240, nullptr));
    ASSERT_TRUE(display.CreateFrameSurface(360, 240, &surface));
    // The caller owns a surface that CreateFrameSurface hands out, so it is wrapped at once and
    // freed even if a later assertion leaves the test.
    std::unique_ptr<CFrameSurface> owned(surface);

    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(display.LockSurface(surface, &width, &height, &pitch, &base));
    EXPECT_EQ(width, 360u);
    EXPECT_EQ(height, 240u);
    EXPECT_EQ(pitch, 384);
    display.UnlockSurface(surface);

    CForeignSurface foreign;
    EXPECT_FALSE(display.LockSurface(&foreign, &width, &height, &pitch, &base));
    // The lock above was refused, so this unlock has no partner; it must simply return.
    display.UnlockSurface(&foreign);
    EXPECT_FALSE(display.ShowFrameSurface(360, 240, &foreign));
    EXPECT_EQ(presenter.FramesWritten(), 0);
}

struct ShowCase {
    const char* name;
    uint32_t surfaceWidth, surfaceHeight;  // video surface
    uint32_t frameWidth, frameHeight;
};

// GoogleTest finds this by its name and argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.name;
}

class ShowFrameSurface : public ::testing::TestWithParam<ShowCase> {};

// A frame surface reaches the video surface plane by plane, at both pitches,
// clipped to the smaller picture.
TEST_P(ShowFrameSurface, CopiesClippedPlanesAndTellsPresenter) {
    const ShowCase& c = GetParam();
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    // The surface size is set apart from the frame size, so the two pitches can differ: in
    // "frameLarger" rows go from a pitch of 384 to one of 192.
    display.Resize(c.surfaceWidth, c.surfaceHeight);

    CFrameSurface* raw = nullptr;
    ASSERT_TRUE(display.CreateFrameSurface(c.frameWidth, c.frameHeight, &raw));
    std::unique_ptr<CFrameSurface> frame(raw);
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(display.LockSurface(frame.get(), &width, &height, &pitch, &base));
    FillPattern(base, pitch, width, height);
    display.UnlockSurface(frame.get());

    ASSERT_TRUE(display.ShowFrameSurface(c.frameWidth, c.frameHeight, frame.get()));
    EXPECT_EQ(presenter.FramesWritten(), 1);

    CSurfaceSnapshot shot;
    ASSERT_TRUE(display.Snapshot(&shot));
    // The area both pictures share. For "frameSmaller" it is 176 x 120 of a 368 x 256 surface, and
    // everything outside must still be the zeros of the fresh surface.
    const uint32_t w = std::min(c.surfaceWidth, c.frameWidth);
    const uint32_t h = std::min(c.surfaceHeight, c.frameHeight);
    for (uint32_t r = 0; r < shot.height; ++r)
        for (uint32_t col = 0; col < shot.width; ++col)
            ASSERT_EQ(shot.Y()[r * shot.pitch + col], (r < h && col < w) ? uint8_t(r + col) : 0)
                << r << "," << col;
    for (uint32_t r = 0; r < shot.height / 2; ++r)
        for (uint32_t col = 0; col < shot.width / 2; ++col) {
            const bool inside = r < h / 2 && col < w / 2;
            ASSERT_EQ(shot.Cr()[r * shot.ChromaPitch() + col], inside ? 100 + r : 0) << r << "," << col;
            ASSERT_EQ(shot.Cb()[r * shot.ChromaPitch() + col], inside ? uint8_t(200 - r) : 0)
                << r << "," << col;
        }
}

// The last argument makes the case name part of the test name, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sizes, ShowFrameSurface,
                         ::testing::Values(ShowCase{"same", 352, 240, 352, 240},
                                           ShowCase{"frameLarger", 176, 144, 352, 240},
                                           ShowCase{"frameSmaller", 368, 256, 176, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplaySurface, DetachStopsNotificationsAndNeverLeavesTheSurfaceLocked) {
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    uint8_t* base = nullptr;
    ASSERT_TRUE(display.LockVideoSurface(nullptr, nullptr, nullptr, &base));
    display.DetachPresenter();
    // The presenter is gone by now, so this unlock must release the surface without notifying
    // anyone.
    display.UnlockVideoSurface();
    EXPECT_EQ(presenter.FramesWritten(), 0);
    EXPECT_FALSE(display.IsReady());

    ASSERT_TRUE(display.AttachPresenter(&presenter));
    // Would wait for ever if the unlock above had been skipped.
    ASSERT_TRUE(display.LockVideoSurface(nullptr, nullptr, nullptr, &base));
    display.UnlockVideoSurface();
    EXPECT_EQ(presenter.FramesWritten(), 1);
}

TEST(DisplaySurface, SurfaceLockedDuringResizeStaysValid) {
    CDisplaySurface display;
    RecordingPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(display.LockVideoSurface(&width, &height, &pitch, &base));
    // Resize must return while the lock is still held, since the unlock comes later on this same
    // thread. The width, height and pitch read above still describe the old 640 x 480 surface.
    display.Resize(176, 144);
    std::memset(base, 1, size_t(pitch) * height * 3 / 2);  // the old surface is still alive
    display.UnlockVideoSurface();
    // A picture written into the replaced surface is not on screen.
    EXPECT_EQ(presenter.FramesWritten(), 0);
    CSurfaceSnapshot shot;
    ASSERT_TRUE(display.Snapshot(&shot));
    // A zero here shows that the ones written through the old pointer did not reach the new
    // surface.
    EXPECT_EQ(shot.pixels[0], 0);
}

}  // namespace
