/*
 * Checks when, in what order and at what size a video renderer draws the frames handed to it,
 * using a clock moved by hand and a presenter that keeps what was drawn. The fixture ties clock,
 * timekeeper, display and presenter together, and its tests call Build first to make the renderer
 * with its frame pool and start presenting. A test then takes a frame from a pool, paints it flat,
 * stamps it and delivers it; the luma tells which frame a recorded shot came from. Presenting goes
 * on beside the test's own thread, so results are awaited with Eventually before they are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

#include "base/timekeeper.h"
#include "display/display_surface.h"
#include "pipeline/renderer.h"
#include "support/recording_presenter.h"

namespace {

using namespace std::chrono_literals;
using quon::CFramePool;
using quon::CVideoFrame;
using quon::CVideoRenderer;

constexpr int64_t kSecond = 10'000'000;  // 100 ns units

// A clock that moves only when told to.
class FakeClock : public quon::IReferenceClock {
public:
    int64_t GetTime() override { return now.load(); }
    // Atomic, since a test moves the time while presenting is under way.
    std::atomic<int64_t> now{0};
};

// Polls a condition for up to five seconds.
bool Eventually(const std::function<bool()>& condition) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return condition();
}

// Writes a flat picture (Y = luma, Cr = luma + 1, Cb = luma + 2) into any frame.
void Paint(CVideoFrame* frame, uint8_t luma) {
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(quon::Lock(frame, &width, &height, &pitch, &base));
    for (uint32_t r = 0; r < height; ++r)
        std::memset(base + size_t(r) * pitch, luma, width);
    // The chroma planes follow the luma rows without a gap, Cr first, each with half the pitch and
    // half the rows. With 368x240 at pitch 384, Cr starts at 384 * 240 = 92160 and Cb 192 * 240 /
    // 2 = 23040 bytes later, at 115200. Only the visible width is written, so the padding keeps
    // what it held.
    uint8_t* cr = base + size_t(pitch) * height;
    uint8_t* cb = cr + (size_t(pitch / 2) * height) / 2;
    for (uint32_t r = 0; r < height / 2; ++r) {
        std::memset(cr + size_t(r) * (pitch / 2), luma + 1, width / 2);
        std::memset(cb + size_t(r) * (pitch / 2), luma + 2, width / 2);
    }
    quon::Unlock(frame);
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        timekeeper.clock = &clock;
        ASSERT_TRUE(display.Initialize(&presenter));
    }

    // A renderer whose pool holds `count` frames of the given size and kind.
    void Build(uint32_t count, uint32_t width, uint32_t height, bool surfaceFrames = true) {
        renderer = std::make_unique<CVideoRenderer>(&display, &timekeeper);
        // Must come before AllocateFrames, which makes the frames.
        if (!surfaceFrames)
            renderer->pool.surfaceMaker = nullptr;  // frames in system memory, drawn by copy
        renderer->pool.Configure({count, width, height}, nullptr);
        renderer->pool.AllocateFrames();
        // Stream time counts from the clock's reading here, so it has to be reset before
        // presenting starts; a stamp is then compared with how far the test has moved the clock
        // since.
        timekeeper.ResetTimeBase();
        ASSERT_EQ(renderer->StartPresenting(), 0);
    }

    // The frame belongs to the renderer once delivered and may be drawn and back in the pool
    // before this returns. Callers use the pointer only to look at its use count.
    CVideoFrame* Deliver(int64_t time, uint8_t luma) {
        CVideoFrame* frame = nullptr;
        EXPECT_TRUE(renderer->pool.Acquire(&frame));
        Paint(frame, luma);
        frame->time = time;
        renderer->DeliverFrame(frame);
        return frame;
    }

    std::vector<int> DrawnLumas() {
        std::vector<int> lumas;
        // One sample stands for the whole picture, because Paint fills the luma plane with a
        // single value.
        for (const auto& shot : presenter.Snapshots())
            lumas.push_back(shot.Y()[0]);
        return lumas;
    }

    // Members are destroyed in reverse order: the renderer goes first, while the display and
    // timekeeper it points to still exist, and the presenter goes before its display.
    FakeClock clock;
    quon::CTimekeeper timekeeper;
    quon::CDisplaySurface display;
    kelvra_test::RecordingPresenter presenter{&display};
    std::unique_ptr<CVideoRenderer> renderer;
};

TEST_F(RendererTest, FrameStampedZeroIsDrawnAtOnce) {
    Build(3, 352, 240);
    CVideoFrame* frame = Deliver(0, 50);
    ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == 1; }));
    EXPECT_EQ(DrawnLumas(), std::vector<int>{50});
    // Read without waiting, so it relies on the frame being released before the presented count
    // goes up.
    EXPECT_EQ(frame->useCount, 0);  // back in the pool
}

TEST_F(RendererTest, FrameWaitsForItsTime) {
    Build(3, 352, 240);
    Deliver(kSecond / 20, 60);  // due at 50 ms of stream time
    // Three times the frame's 50 ms pass in real time while the fake clock stands still, so a
    // renderer that went by real time would have drawn it.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(renderer->FramesPresented(), 0u);
    clock.now += kSecond / 20;
    ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == 1; }));
}

TEST_F(RendererTest, LateFramesAreDrawnBackToBackInDeliveryOrder) {
    Build(3, 352, 240);
    // All three stamps are now long past, so no frame has to wait. Drawing by stamp would give 20,
    // 30, 10 instead of the expected 10, 20, 30.
    clock.now = 100 * kSecond;
    Deliver(3 * kSecond, 10);
    Deliver(1 * kSecond, 20);  // older stamp, delivered later: still drawn second
    Deliver(2 * kSecond, 30);
    ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == 3; }));
    EXPECT_EQ(DrawnLumas(), (std::vector<int>{10, 20, 30}));
}

struct KindCase {
    const char* name;
    bool surfaceFrames;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererDraw : public RendererTest, public ::testing::WithParamInterface<KindCase> {};

// Both kinds of frame land in the video surface plane for plane, at its
// padded pitch (368 wide: pitch 384, chroma pitch 192).
TEST_P(RendererDraw, PlanesReachTheVideoSurface) {
    Build(2, 368, 240, GetParam().surfaceFrames);
    CVideoFrame* frame = nullptr;
    ASSERT_TRUE(renderer->pool.Acquire(&frame));
    EXPECT_EQ(frame->kind, GetParam().surfaceFrames ? quon::kSurfaceFrame : quon::kSystemMemoryFrame);
    Paint(frame, 70);
    frame->time = 0;
    renderer->DeliverFrame(frame);
    ASSERT_TRUE(Eventually([&] { return presenter.FramesWritten() == 1; }));
    const auto shot = presenter.Snapshots().at(0);
    ASSERT_EQ(shot.width, 368u);
    ASSERT_EQ(shot.pitch, 384);
    for (uint32_t r = 0; r < 240; ++r) {
        for (uint32_t c = 0; c < 368; ++c)
            ASSERT_EQ(shot.Y()[r * 384 + c], 70) << r << "," << c;
        // Column 368 is the first of the 16 padding bytes in a row; a copy of the full pitch, or
        // one shifted sideways, could show here.
        ASSERT_EQ(shot.Y()[r * 384 + 368], 0) << "padding written in row " << r;
    }
    for (uint32_t r = 0; r < 120; ++r)
        for (uint32_t c = 0; c < 184; ++c) {
            ASSERT_EQ(shot.Cr()[r * 192 + c], 71) << r << "," << c;
            ASSERT_EQ(shot.Cb()[r * 192 + c], 72) << r << "," << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RendererDraw,
                         ::testing::Values(KindCase{"surface", true}, KindCase{"systemMemory", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, ResizesOncePerRunOfOneSizeBeforeDrawing) {
    Build(2, 352, 240);
    // Frames of other sizes come from pools of their own; the renderer's
    // Release ignores them, as it ignores any foreign frame.
    CFramePool small(&display);
    // Holds as many frames as the test takes from it, so none needs to come back.
    small.Configure({2, 176, 144}, nullptr);
    small.AllocateFrames();
    uint64_t delivered = 0;
    auto deliverFrom = [&](CFramePool& pool, uint8_t luma) {
        CVideoFrame* frame = nullptr;
        ASSERT_TRUE(pool.Acquire(&frame));
        Paint(frame, luma);
        frame->time = 0;
        renderer->DeliverFrame(frame);
        ++delivered;
        // Waiting for each frame before sending the next keeps a single frame in flight, so every
        // resize can be tied to the frame that caused it.
        ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == delivered; }));
    };
    deliverFrom(renderer->pool, 1);
    deliverFrom(renderer->pool, 2);
    deliverFrom(small, 3);
    deliverFrom(small, 4);
    deliverFrom(renderer->pool, 5);

    using Size = std::pair<uint32_t, uint32_t>;
    // Five frames in three runs of one size give three resizes: the second and fourth frames match
    // the size already set.
    EXPECT_EQ(presenter.Resizes(), (std::vector<Size>{{352, 240}, {176, 144}, {352, 240}}));
    const auto shots = presenter.Snapshots();
    ASSERT_EQ(shots.size(), 5u);
    const std::vector<Size> expected{{352, 240}, {352, 240}, {176, 144}, {176, 144}, {352, 240}};
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_EQ(Size(shots[i].width, shots[i].height), expected[i]) << "frame " << i;
}

TEST_F(RendererTest, FailedResizeKeepsOldSizeAndDrawsClipped) {
    const uint32_t tooWide = quon::kMaxSurfaceSide + 64;
    // With a single frame in the pool, the second Deliver below also needs the first frame to have
    // been returned.
    Build(1, tooWide, 16, /*surfaceFrames=*/false);
    Deliver(0, 90);
    ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == 1; }));
    EXPECT_TRUE(presenter.Resizes().empty());
    EXPECT_EQ(display.Width(), 640u);
    const auto shot = presenter.Snapshots().at(0);
    EXPECT_EQ(shot.Y()[0], 90);
    // The last column of the 640 wide surface: the row is filled to its edge and the rest of the
    // frame's width is cut off.
    EXPECT_EQ(shot.Y()[639], 90);
    EXPECT_EQ(shot.Y()[16 * shot.pitch], 0);  // below the frame
    // The next frame of the same size does not try again, and is drawn too.
    Deliver(0, 91);
    ASSERT_TRUE(Eventually([&] { return renderer->FramesPresented() == 2; }));
}

TEST_F(RendererTest, StopPresentingReturnsEveryQueuedFrame) {
    Build(3, 64, 64);
    for (uint8_t i = 0; i < 3; ++i)
        Deliver(3600 * kSecond, i);  // due in an hour
    std::this_thread::sleep_for(20ms);
    // A frame waiting for its time still counts as queued, so all three are here, including the
    // one at the front.
    EXPECT_EQ(renderer->queue.size(), 3u);
    renderer->StopPresenting();
    EXPECT_TRUE(renderer->queue.empty());
    for (CVideoFrame* frame : renderer->pool.frames)
        EXPECT_EQ(frame->useCount, 0);
    // The frames were dropped, not drawn early to empty the queue.
    EXPECT_EQ(renderer->FramesPresented(), 0u);
}

TEST_F(RendererTest, FlushIfStoppedWithoutStopLeavesTheQueue) {
    Build(2, 64, 64);
    Deliver(3600 * kSecond, 1);
    Deliver(3600 * kSecond, 2);
    EXPECT_FALSE(renderer->FlushIfStopped());
    EXPECT_EQ(renderer->queue.size(), 2u);
    // The one use taken by Acquire passes to the queue with the frame and stays until the renderer
    // lets it go.
    EXPECT_EQ(renderer->pool.frames[0]->useCount, 1);
}

// Does without the fixture, whose SetUp would give the display a presenter.
TEST(Renderer, WithoutReadyDisplayFramesStillReturnToThePool) {
    FakeClock clock;
    quon::CTimekeeper timekeeper;
    timekeeper.clock = &clock;
    quon::CDisplaySurface display;  // no presenter
    CVideoRenderer renderer(&display, &timekeeper);
    renderer.pool.Configure({1, 352, 240}, nullptr);
    renderer.pool.AllocateFrames();
    ASSERT_EQ(renderer.StartPresenting(), 0);
    for (int i = 0; i < 3; ++i) {
        CVideoFrame* frame = nullptr;
        ASSERT_TRUE(renderer.pool.Acquire(&frame));  // the single frame must come back each time
        frame->time = 0;
        renderer.DeliverFrame(frame);
    }
    // Frames count as presented even with nothing to draw on.
    ASSERT_TRUE(Eventually([&] { return renderer.FramesPresented() == 3; }));
}

}  // namespace
