// Receives decoded frames, shows each when its presentation time comes on
// the playback time base, and gives it back to the pool. Frames are shown
// in arrival order; late frames are shown at once, never dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "base/thread.h"
#include "frames/video_frame.h"

namespace quon {

class CDisplaySurface;
class CTimekeeper;

class CVideoRenderer : public IVideoDownstream, public CThread {
public:
    // `display` may be null (nothing is drawn); neither pointer is owned.
    CVideoRenderer(CDisplaySurface* display, CTimekeeper* timekeeper);
    ~CVideoRenderer() override;

    CFramePool* GetFramePool() override { return &pool; }
    // Queues the frame, resizes the video surface to a new frame size, wakes
    // the presentation loop. A failed resize keeps the old size; frames are
    // then drawn clipped.
    void DeliverFrame(CVideoFrame* frame) override;
    virtual void PresentLoop();
    virtual bool DrawFrame(CVideoFrame* frame);
    virtual int StartPresenting();
    virtual void StopPresenting();
    virtual void RequestStopPresenting();
    // Returns every queued frame to the pool, only once a stop was requested.
    virtual bool FlushIfStopped();
    // Seeks: queued frames go back unshown, deliveries until EndSeek too;
    // the first frame after EndSeek re-bases the clock to its time, so that
    // the target is shown at once and nothing after it is late.
    void BeginSeek() override;
    void EndSeek() override;

    // Frames taken off the queue after their time came (drawn or not).
    uint64_t FramesPresented() const { return framesPresented.load(); }
    // The time of the frame taken off the queue last; 0 before the first.
    int64_t LastPresentedTime() const { return lastPresentedTime.load(); }
    // The time of the frame that is shown next; false when none is queued.
    bool PeekNextFrameTime(int64_t* time);

protected:
    void Run() override;

public:
    std::deque<CVideoFrame*> queue;
    CSignal wakeSignal;
    CCriticalSection queueLock;
    CDisplaySurface* display;
    CFramePool pool;
    CTimekeeper* timekeeper;
    uint32_t currentWidth;
    uint32_t currentHeight;

private:
    std::atomic<uint64_t> framesPresented{0};
    std::atomic<int64_t> lastPresentedTime{0};
    // Returns the queued frames to the pool; under queueLock.
    void DropQueue();
    bool droppingForSeek = false;  // under queueLock
    bool rebaseOnNext = false;     // under queueLock
    // A size whose resize failed is not tried again for every frame.
    uint32_t failedWidth = 0;
    uint32_t failedHeight = 0;
};

}  // namespace quon
