/*
 * Takes a frame pool through its life: configure, allocate, acquire, hold, release, then discard
 * or close. Tests compare the pointers they are handed with pool.frames, so the expectations rest
 * on the order of that vector and on each frame's useCount. Frames come either from system memory,
 * when the pool is built with a null maker, or from a small surface maker defined here that counts
 * its locks. The threaded tests bound their waits on futures, so a missed wake-up is reported as a
 * failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "frames/video_frame.h"

namespace {

using namespace std::chrono_literals;
using quon::CFramePool;
using quon::CFramePoolConfig;
using quon::CVideoFrame;

// Fails instead of hanging when a future never becomes ready.
template <typename T>
bool Ready(std::future<T>& future, std::chrono::milliseconds limit = 5000ms) {
    // A deferred future would report neither ready nor timeout and so count as not ready; the
    // tasks here are started with std::launch::async.
    return future.wait_for(limit) == std::future_status::ready;
}

// Surfaces with rows padded to 64 bytes, as a display makes them; a maker
// that is not ready refuses to lock them.
class CPaddedSurfaces : public quon::IFrameSurfaceMaker {
public:
    struct CSurface : quon::CFrameSurface {
        // The pitch is the width rounded up to a multiple of 64: 360 gives 423 / 64 = 6 rows of
        // 64, so 384. The buffer size is computed from the member pitch, which therefore has to
        // stay declared before pixels.
        CSurface(uint32_t width, uint32_t height)
            : width(width),
              height(height),
              pitch((width + 63) / 64 * 64),
              pixels(size_t(pitch) * height * 3 / 2) {}
        uint32_t width, height;
        int32_t pitch;
        std::vector<uint8_t> pixels;
        // Locks now outstanding: a successful lock adds one, an unlock takes one away.
        int locks = 0;
    };

    // The new surface leaves through the raw pointer; the maker keeps no record of it.
    bool CreateFrameSurface(uint32_t width, uint32_t height, quon::CFrameSurface** surface) override {
        *surface = new CSurface(width, height);
        return true;
    }
    bool LockSurface(quon::CFrameSurface* surface, uint32_t* width, uint32_t* height, int32_t* pitch,
                     uint8_t** base) override {
        // A refusal comes before the count and the outputs are touched, so it must not be paired
        // with an unlock.
        if (!ready)
            return false;
        auto* own = static_cast<CSurface*>(surface);
        ++own->locks;
        *width = own->width;
        *height = own->height;
        *pitch = own->pitch;
        *base = own->pixels.data();
        return true;
    }
    void UnlockSurface(quon::CFrameSurface* surface) override { --static_cast<CSurface*>(surface)->locks; }

    bool ready = true;
};

// Needs a pool without frames, since Configure changes nothing once they exist. A failed assertion
// here leaves only this helper, not the calling test.
void Fill(CFramePool& pool, uint32_t count, uint32_t width, uint32_t height) {
    pool.Configure({count, width, height}, nullptr);
    ASSERT_TRUE(pool.AllocateFrames());
}

TEST(FramePool, ConfigureTakesEffectOnlyBeforeFramesExist) {
    CFramePool pool(nullptr);
    // The 99s show whether Configure wrote its output: they survive the request with a zero width,
    // and are replaced by the later ones.
    CFramePoolConfig actual{99, 99, 99};
    pool.Configure({3, 0, 240}, &actual);  // a zero changes nothing
    EXPECT_EQ(pool.count, 5u);
    EXPECT_EQ(pool.width, 320u);
    EXPECT_EQ(actual.count, 99u);
    pool.Configure({3, 352, 240}, &actual);
    EXPECT_EQ(actual.width, 352u);
    ASSERT_TRUE(pool.AllocateFrames());
    ASSERT_TRUE(pool.AllocateFrames());  // the second call adds nothing
    EXPECT_EQ(pool.frames.size(), 3u);

    // Now that frames exist the request is refused, but the output is still filled, with the
    // configuration in force: 3 frames of 352 x 240.
    pool.Configure({1, 176, 144}, &actual);
    EXPECT_EQ(pool.count, 3u);
    EXPECT_EQ(pool.width, 352u);
    EXPECT_EQ(pool.height, 240u);
    EXPECT_EQ(actual.count, 3u);
    EXPECT_EQ(actual.width, 352u);
}

TEST(FramePool, SystemMemoryFrameLayout) {
    CFramePool pool(nullptr);
    Fill(pool, 1, 352, 240);
    CVideoFrame* frame = pool.frames[0];
    EXPECT_EQ(frame->kind, quon::kSystemMemoryFrame);
    // Luma takes 352 * 240 = 84,480 bytes and is followed by v, then u. A chroma plane is 176 *
    // 120 = 21,120 bytes, which puts u at 105,600 and the end at 126,720.
    EXPECT_EQ(frame->v - frame->buffer, 84480);
    EXPECT_EQ(frame->u - frame->buffer, 105600);

    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(quon::Lock(frame, &width, &height, &pitch, &base));
    EXPECT_EQ(base, frame->buffer);
    EXPECT_EQ(pitch, 352);
    EXPECT_EQ(width, 352u);
    EXPECT_EQ(height, 240u);
    // The whole 126,720-byte buffer is writable (the sanitizer build checks the end).
    base[126719] = 1;
    quon::Unlock(frame);

    // The same planes, at the same place, without a lock.
    quon::CFrameView planes;
    ASSERT_TRUE(quon::MemoryPlanes(frame, &planes));
    EXPECT_EQ(planes.y, frame->buffer);
    EXPECT_EQ(planes.cr, frame->v);
    EXPECT_EQ(planes.cb, frame->u);
    EXPECT_EQ(planes.yPitch, 352u);
    EXPECT_EQ(planes.chromaPitch, 176u);
}

TEST(FramePool, SurfaceFramesAreReachedThroughTheirMaker) {
    CPaddedSurfaces maker;
    CFramePool pool(&maker);
    Fill(pool, 2, 360, 240);
    CVideoFrame* frame = pool.frames[0];
    ASSERT_EQ(frame->kind, quon::kSurfaceFrame);
    EXPECT_EQ(frame->buffer, nullptr);
    auto* surface = static_cast<CPaddedSurfaces::CSurface*>(frame->surface);
    ASSERT_NE(surface, nullptr);

    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    ASSERT_TRUE(quon::Lock(frame, &width, &height, &pitch, &base));
    EXPECT_EQ(surface->locks, 1);
    EXPECT_EQ(width, 360u);
    EXPECT_EQ(pitch, 384);
    quon::CFrameView view;
    // LockView takes a lock of its own on top of the one from Lock, so two unlocks are needed
    // before the count is back at zero.
    ASSERT_TRUE(quon::LockView(frame, &view));
    // Offsets follow the pitch and not the width: luma fills 384 * 240 bytes, and the chroma pitch
    // is 384 / 2 = 192.
    EXPECT_EQ(view.cr, surface->pixels.data() + 384 * 240);
    EXPECT_EQ(view.chromaPitch, 192u);
    quon::Unlock(frame);
    quon::Unlock(frame);
    EXPECT_EQ(surface->locks, 0);
    // Its planes move with the lock, so they are no memory planes.
    EXPECT_FALSE(quon::MemoryPlanes(frame, &view));

    // A maker that cannot lock now makes the lock fail; the frame stays usable.
    maker.ready = false;
    EXPECT_FALSE(quon::Lock(frame, &width, &height, &pitch, &base));
}

TEST(FramePool, AcquireHandsOutFramesInCreationOrder) {
    CFramePool pool(nullptr);
    CVideoFrame* frame = nullptr;
    EXPECT_FALSE(pool.Acquire(&frame));  // never filled: false at once
    Fill(pool, 3, 16, 16);
    // With nothing else in use, the first frame must come back in each round; a pool that rotated
    // through its frames would hand out the second one in round two.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(pool.Acquire(&frame));
        EXPECT_EQ(frame, pool.frames[0]);
        pool.Release(frame);
    }
    CVideoFrame* a = nullptr;
    CVideoFrame* b = nullptr;
    CVideoFrame* c = nullptr;
    ASSERT_TRUE(pool.Acquire(&a));
    ASSERT_TRUE(pool.Acquire(&b));
    pool.Release(a);
    // The first frame is free again while b still has the second, so the lowest free index wins
    // over the third frame, which was never used.
    ASSERT_TRUE(pool.Acquire(&c));
    EXPECT_EQ(c, pool.frames[0]);
    EXPECT_EQ(b, pool.frames[1]);
}

// A source that reads on from a frame it delivered holds it too: the frame is
// free again only when every holder has released it.
TEST(FramePool, AHeldFrameComesBackAfterTheLastRelease) {
    CFramePool pool(nullptr);
    Fill(pool, 2, 16, 16);
    CVideoFrame* a = nullptr;
    CVideoFrame* b = nullptr;
    ASSERT_TRUE(pool.Acquire(&a));
    // The count goes from 1 to 2, so the release that follows leaves 1 and the frame stays out of
    // reach of Acquire.
    pool.Hold(a);
    pool.Release(a);
    ASSERT_TRUE(pool.Acquire(&b));
    EXPECT_EQ(b, pool.frames[1]) << "the first frame is still held";
    pool.Release(b);
    pool.Release(a);
    ASSERT_TRUE(pool.Acquire(&b));
    EXPECT_EQ(b, pool.frames[0]);
    pool.Release(b);
    // Free and foreign frames gain no holder.
    CVideoFrame foreign{};
    // A count of 1 makes the foreign frame look held, so only its absence from the pool can be the
    // reason Hold leaves it alone.
    foreign.useCount = 1;
    pool.Hold(&foreign);
    pool.Hold(pool.frames[0]);
    pool.Hold(nullptr);
    EXPECT_EQ(foreign.useCount, 1);
    EXPECT_EQ(pool.frames[0]->useCount, 0);
}

TEST(FramePool, AcquireBlocksUntilAnotherThreadReleases) {
    CFramePool pool(nullptr);
    Fill(pool, 2, 16, 16);
    CVideoFrame* held[2];
    ASSERT_TRUE(pool.Acquire(&held[0]));
    ASSERT_TRUE(pool.Acquire(&held[1]));

    auto waiter = std::async(std::launch::async, [&] {
        CVideoFrame* frame = nullptr;
        return pool.Acquire(&frame) ? frame : nullptr;
    });
    // Still blocked after 50 ms. A thread that is slow to start also gives a timeout, so load on
    // the machine cannot fail this line.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    pool.Release(held[1]);
    ASSERT_TRUE(Ready(waiter));
    // The other frame is never released, so the waiter can only have got this one.
    EXPECT_EQ(waiter.get(), held[1]);
}

// A release between the waiter's scan and its wait must not be lost: with one
// frame passed back and forth, a lost wake-up stalls the loop for good.
TEST(FramePool, OneFramePassedBetweenThreadsNeverStalls) {
    CFramePool pool(nullptr);
    Fill(pool, 1, 16, 16);
    // One slot is enough: the pool has a single frame, so the source cannot acquire again, and
    // overwrite the slot, before the renderer has emptied it and released the frame.
    std::atomic<CVideoFrame*> handOver{nullptr};
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        while (!done) {
            if (CVideoFrame* frame = handOver.exchange(nullptr))
                pool.Release(frame);
        }
    });
    auto source = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20000; ++i) {
            CVideoFrame* frame = nullptr;
            if (!pool.Acquire(&frame))
                return false;
            handOver = frame;
        }
        return true;
    });
    const bool finished = Ready(source, 20000ms);
    // The renderer is stopped and joined before the assertion, which may return early: destroying
    // a thread that is still joinable ends the program.
    done = true;
    renderer.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(source.get());
}

TEST(FramePool, ReleaseOfFreeFrameWakesButNullAndForeignDoNot) {
    CFramePool pool(nullptr);
    CFramePool other(nullptr);
    Fill(pool, 1, 16, 16);
    Fill(other, 1, 16, 16);

    pool.Release(nullptr);
    pool.Release(other.frames[0]);
    // Waiting for zero time only polls the event. This has to come before the release below, which
    // signals it.
    EXPECT_EQ(pool.frameReturned.Wait(0), quon::kWaitTimedOut);

    pool.Release(pool.frames[0]);  // already free
    // The count stops at zero and does not go negative, yet the event is signalled all the same.
    EXPECT_EQ(pool.frames[0]->useCount, 0);
    EXPECT_EQ(pool.frameReturned.Wait(0), quon::kWaitSignalled);
}

TEST(FramePool, CloseWakesEveryWaiterAndReleaseStillWorks) {
    CFramePool pool(nullptr);
    Fill(pool, 1, 16, 16);
    CVideoFrame* held = nullptr;
    ASSERT_TRUE(pool.Acquire(&held));

    auto acquire = [&] {
        CVideoFrame* frame = nullptr;
        return pool.Acquire(&frame);
    };
    auto first = std::async(std::launch::async, acquire);
    // Two waiters, because a wake-up that reaches just one thread would leave the other blocked
    // after Close.
    auto second = std::async(std::launch::async, acquire);
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    pool.Close();
    ASSERT_TRUE(Ready(first));
    ASSERT_TRUE(Ready(second));
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());

    // Closing does not take the frame from its holder: the release still brings the count to zero,
    // but the free frame is no longer handed out.
    pool.Release(held);
    EXPECT_EQ(held->useCount, 0);
    CVideoFrame* frame = nullptr;
    EXPECT_FALSE(pool.Acquire(&frame));  // closed for good
}

TEST(FramePool, DiscardFramesOnlyWhenNoneIsHeld) {
    CFramePool pool(nullptr);
    Fill(pool, 2, 368, 240);
    CVideoFrame* held = nullptr;
    ASSERT_TRUE(pool.Acquire(&held));
    // One held frame blocks the whole discard: the free one stays in the pool too.
    EXPECT_FALSE(pool.DiscardFrames());
    EXPECT_EQ(pool.frames.size(), 2u);
    pool.Release(held);
    EXPECT_TRUE(pool.DiscardFrames());
    EXPECT_TRUE(pool.frames.empty());
    // With the frames gone, Configure takes effect again, so the new frame is 320 wide and not
    // 368.
    Fill(pool, 1, 320, 200);
    ASSERT_EQ(pool.frames.size(), 1u);
    EXPECT_EQ(pool.frames[0]->width, 320u);
}

}  // namespace
