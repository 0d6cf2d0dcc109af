// Where kelvra-bench's frames go: unpaced, a downstream of its own whose
// workers hash and write each frame off the decode thread and then release
// it; in real time, the player's renderer on a headless display, writing
// each picture as it is shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bench/bench_writer.h"
#include "display/display_surface.h"
#include "frames/video_frame.h"
#include "pipeline/renderer.h"

namespace quon {

class CThread;

class CBenchSink : public IVideoDownstream {
public:
    // `writer` is not owned. Frames live in system memory. A writer with
    // outputs gets `workers` threads that hash pictures side by side and
    // write them in order.
    explicit CBenchSink(CFrameWriter* writer, int workers = kHashWorkers);
    ~CBenchSink() override;

    CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(CVideoFrame* frame) override;

    // After `maxFrames` frames (-1: no limit) the rest are released unwritten
    // and a stop is requested from `decoder`, as it is when a write fails.
    void SetFrameLimit(int64_t maxFrames, CThread* decoder);
    // Waits until every delivered frame has been written (or dropped after a
    // failed write) and released.
    void Drain();
    uint64_t FramesDelivered() const { return delivered; }
    // While set, delivered frames are kept instead of written (the target of
    // a seek, and with threads the pictures after it delivered in the same
    // step); WriteHeld writes and releases them in order.
    void HoldDeliveries(bool hold) { holding = hold; }
    void WriteHeld();

    // Two keep pace with an unpaced 1080p decode (MD5 hashes about 600 MB/s
    // a core); a third waits for frames, as the decoder holds most of the pool.
    static constexpr int kHashWorkers = 2;

    CFramePool pool;

private:
    struct CJob {
        CVideoFrame* frame;
        uint64_t index;
    };
    void Work();

    CFrameWriter* writer;
    int64_t maxFrames = -1;
    CThread* decoder = nullptr;
    uint64_t delivered = 0;  // the decode thread's count

    std::mutex lock;
    std::condition_variable changed;
    std::deque<CJob> jobs;
    uint64_t queued = 0;   // jobs handed to the workers
    uint64_t emitted = 0;  // jobs done, in order: the next to write has this index
    bool stopping = false;
    std::vector<std::thread> threads;
    bool holding = false;
    std::vector<CVideoFrame*> held;
};

// Shows nothing; makes the display ready so that frames take the player's path.
class CHeadlessPresenter : public IDisplayPresenter {
public:
    void FrameWritten() override {}
};

// The player's renderer, writing every picture it shows from the video surface.
class CBenchRenderer : public CVideoRenderer {
public:
    CBenchRenderer(CDisplaySurface* display, CTimekeeper* timekeeper, CFrameWriter* writer);
    ~CBenchRenderer() override;

    bool DrawFrame(CVideoFrame* frame) override;
    // Waits until a frame is shown or the timeout passes.
    void WaitForDraw(int32_t timeoutMs);
    uint64_t FramesDrawn();
    size_t QueuedFrames();

private:
    CFrameWriter* writer;
    CSurfaceSnapshot snapshot;
    std::mutex drawnLock;
    std::condition_variable drawnChanged;
    uint64_t drawn = 0;
};

}  // namespace quon
