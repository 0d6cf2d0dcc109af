#include "pipeline/renderer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "base/debug_output.h"
#include "base/timekeeper.h"
#include "display/display_surface.h"

namespace quon {

namespace {

constexpr int32_t kPausedPollMs = 10;
// A wait for a frame's time also ends at a delivery (a seek's target); this
// bounds it against a stop requested without a wake-up.
constexpr int32_t kLongestWaitMs = 200;

}  // namespace

CVideoRenderer::CVideoRenderer(CDisplaySurface* display, CTimekeeper* timekeeper)
    : display(display), pool(display), timekeeper(timekeeper), currentWidth(0), currentHeight(0) {}

CVideoRenderer::~CVideoRenderer() {
    // Stop here: the thread runs this object's PresentLoop, which must not
    // outlive the derived part.
    StopPresenting();
}

void CVideoRenderer::Run() {
    startedSignal.Set();
    {
        CScopedLock guard(&queueLock);
        if (display != nullptr) {
            currentWidth = display->Width();
            currentHeight = display->Height();
        }
    }
    PresentLoop();
}

void CVideoRenderer::DeliverFrame(CVideoFrame* frame) {
    if (frame == nullptr)
        return;
    {
        CScopedLock guard(&queueLock);
        if (droppingForSeek) {
            pool.Release(frame);
            return;
        }
        if (rebaseOnNext) {
            rebaseOnNext = false;
            timekeeper->SetStreamTime(frame->time);
        }
        queue.push_back(frame);
        const bool sizeChanged = frame->width != currentWidth || frame->height != currentHeight;
        const bool failedBefore = frame->width == failedWidth && frame->height == failedHeight;
        if (sizeChanged && !failedBefore && display != nullptr && display->IsReady()) {
            try {
                display->Resize(frame->width, frame->height);
                currentWidth = frame->width;
                currentHeight = frame->height;
            } catch (const std::exception& error) {
                // The old surface stays; frames are drawn clipped to it.
                failedWidth = frame->width;
                failedHeight = frame->height;
                OutputDebugLine(std::string("kelvra: ") + error.what());
            }
        }
    }
    wakeSignal.Set();
}

void CVideoRenderer::PresentLoop() {
    enum { kNoWait, kWaitForDelivery, kTimedWait } next;
    for (;;) {
        if (stopSignal.IsSet())
            return;
        int32_t waitMs = 0;
        {
            CScopedLock guard(&queueLock);
            if (queue.empty()) {
                next = kWaitForDelivery;
            } else {
                CVideoFrame* frame = queue.front();
                const int64_t now = timekeeper->GetStreamTime();
                if (now < frame->time) {
                    next = kTimedWait;
                    // A time beyond the 32-bit range waits for the stop alone.
                    waitMs = static_cast<int32_t>(std::min<int64_t>((frame->time - now) / 10000, INT32_MAX));
                    // A paused clock only moves by a frame step or a resume:
                    // look again soon instead of sleeping out the old wait.
                    if (timekeeper->IsPaused())
                        waitMs = std::min(waitMs, kPausedPollMs);
                    waitMs = std::min(waitMs, kLongestWaitMs);
                } else {
                    next = kNoWait;
                    DrawFrame(frame);
                    queue.pop_front();
                    // Back in the pool, then counted, then its time published:
                    // whoever reads the count sees the frame back, and whoever
                    // reads the new time sees it counted.
                    const int64_t shownTime = frame->time;
                    pool.Release(frame);
                    ++framesPresented;
                    lastPresentedTime = shownTime;
                }
            }
        }
        if (next == kWaitForDelivery)
            WaitForStopOr(&wakeSignal);
        else if (next == kTimedWait)
            wakeSignal.Wait(waitMs);  // a delivery or a stop ends it early; the loop looks again
    }
}

bool CVideoRenderer::DrawFrame(CVideoFrame* frame) {
    if (display == nullptr || frame == nullptr)
        return false;
    if (frame->kind == kSurfaceFrame)
        return display->ShowFrameSurface(frame->width, frame->height, frame->surface);
    if (frame->buffer == nullptr)
        return false;
    uint32_t surfaceWidth = 0;
    uint32_t surfaceHeight = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    if (!display->LockVideoSurface(&surfaceWidth, &surfaceHeight, &pitch, &base))
        return false;
    CopyPicture(MemoryFrameView(frame),
                Yv12View(base, size_t(pitch), surfaceHeight, surfaceWidth, surfaceHeight));
    display->UnlockVideoSurface();
    return true;
}

bool CVideoRenderer::PeekNextFrameTime(int64_t* time) {
    CScopedLock guard(&queueLock);
    if (queue.empty() || time == nullptr)
        return false;
    *time = queue.front()->time;
    return true;
}

int CVideoRenderer::StartPresenting() {
    return Start();
}

void CVideoRenderer::StopPresenting() {
    RequestStop();
    wakeSignal.Set();
    StopAndWait();
    FlushIfStopped();
}

void CVideoRenderer::RequestStopPresenting() {
    RequestStop();
    wakeSignal.Set();
}

void CVideoRenderer::DropQueue() {
    while (!queue.empty()) {
        pool.Release(queue.front());
        queue.pop_front();
    }
}

void CVideoRenderer::BeginSeek() {
    {
        CScopedLock guard(&queueLock);
        droppingForSeek = true;
        DropQueue();
    }
    wakeSignal.Set();
}

void CVideoRenderer::EndSeek() {
    {
        CScopedLock guard(&queueLock);
        droppingForSeek = false;
        rebaseOnNext = true;
        DropQueue();
    }
    wakeSignal.Set();
}

bool CVideoRenderer::FlushIfStopped() {
    if (!stopSignal.IsSet())
        return false;
    CScopedLock guard(&queueLock);
    DropQueue();
    return true;
}

}  // namespace quon
