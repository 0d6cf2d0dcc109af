/*
 * Two ends for decoded frames, both handing pictures to a writer they do not own. The unpaced sink
 * writes a frame and releases it within the same call. The renderer lets its base class draw
 * first, then reads the picture back from the display and writes that. Its draw count has a lock
 * of its own, separate from the queue's, and waiters are woken each time it rises.
 */
#include "app/bench_sink.h"

#include <chrono>

#include "base/thread.h"

namespace quon {

CBenchSink::CBenchSink(CFrameWriter* writer) : pool(nullptr), writer(writer) {}

void CBenchSink::SetFrameLimit(int64_t limit, CThread* thread) {
    maxFrames = limit;
    decoder = thread;
}

void CBenchSink::DeliverFrame(CVideoFrame* frame) {
    if (frame == nullptr)
        return;
    // With a limit of 2, the first two frames are counted and written and a third is only
    // released. A limit of 0 writes nothing and requests the stop at the first frame.
    if (maxFrames < 0 || int64_t(delivered) < maxFrames) {
        ++delivered;
        if (frame->kind == kSystemMemoryFrame && frame->buffer != nullptr)
            writer->Write(MemoryFrameView(frame));
    }
    // Release comes after the write, because the pool may then hand the buffer out again.
    pool.Release(frame);
    if (maxFrames >= 0 && int64_t(delivered) >= maxFrames && decoder != nullptr)
        decoder->RequestStop();
}

CBenchRenderer::CBenchRenderer(CDisplaySurface* display, CTimekeeper* timekeeper, CFrameWriter* writer)
    : CVideoRenderer(display, timekeeper), writer(writer) {}

CBenchRenderer::~CBenchRenderer() {
    // The thread calls DrawFrame of this class: stop it before this part goes.
    StopPresenting();
}

bool CBenchRenderer::DrawFrame(CVideoFrame* frame) {
    const bool shown = CVideoRenderer::DrawFrame(frame);
    // The picture is taken from the screen side, so it has gone the player's way.
    if (shown && display->Snapshot(&snapshot)) {
        CConstFrameView shot = snapshot.View();
        // The snapshot may be larger than the picture: a 720x576 surface showing a 352x288 frame
        // is cut to 352x288.
        shot.width = std::min(shot.width, frame->width);
        shot.height = std::min(shot.height, frame->height);
        writer->Write(shot);
    }
    {
        std::lock_guard<std::mutex> guard(drawnLock);
        ++drawn;
    }
    drawnChanged.notify_all();
    return shown;
}

void CBenchRenderer::WaitForDraw(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(drawnLock);
    // Comparing with the count at entry makes spurious wakeups and earlier draws not end the wait.
    const uint64_t seen = drawn;
    drawnChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return drawn != seen; });
}

uint64_t CBenchRenderer::FramesDrawn() {
    std::lock_guard<std::mutex> guard(drawnLock);
    return drawn;
}

size_t CBenchRenderer::QueuedFrames() {
    CScopedLock guard(&queueLock);
    return queue.size();
}

}  // namespace quon
