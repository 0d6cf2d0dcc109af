// Where kelvra-bench's frames go: unpaced, a downstream of its own that
// writes each frame and releases it at once; in real time, the player's
// renderer on a headless display, writing each picture as it is shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/bench_writer.h"
#include "display/display_surface.h"
#include "frames/video_frame.h"
#include "pipeline/renderer.h"

namespace quon {

class CThread;

class CBenchSink : public IVideoDownstream {
public:
    // `writer` is not owned. Frames live in system memory.
    explicit CBenchSink(CFrameWriter* writer);

    CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(CVideoFrame* frame) override;

    // After `maxFrames` frames (-1: no limit) the rest are released unwritten
    // and a stop is requested from `decoder`.
    void SetFrameLimit(int64_t maxFrames, CThread* decoder);
    uint64_t FramesDelivered() const { return delivered; }

    CFramePool pool;

private:
    CFrameWriter* writer;
    int64_t maxFrames = -1;
    CThread* decoder = nullptr;
    uint64_t delivered = 0;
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
