#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frames/video_frame.h"

namespace quon {

namespace {

CVideoFrame* CreateFrame(IFrameSurfaceMaker* surfaceMaker, uint32_t width, uint32_t height) {
    CVideoFrame* frame = new CVideoFrame;
    std::memset(frame, 0, sizeof(*frame));
    frame->surfaceMaker = surfaceMaker;
    frame->width = width;
    frame->height = height;
    frame->kind = kSurfaceFrame;
    if (surfaceMaker != nullptr && surfaceMaker->CreateFrameSurface(width, height, &frame->surface))
        return frame;
    // No surface is not an error: the frame lives in system memory.
    frame->surface = nullptr;
    frame->kind = kSystemMemoryFrame;
    const size_t s = size_t(width) * height;
    // Cleared, from calloc: large frames come as fresh zero pages, which are
    // neither cleared nor touched here but where the decode first writes
    // them (on its workers, with threads). Clearing them here cost a
    // 1920x1080 pool of 14 frames about 15 ms at the start.
    frame->buffer = static_cast<uint8_t*>(std::calloc(s + s / 2, 1));
    if (frame->buffer == nullptr) {
        delete frame;
        throw std::bad_alloc();
    }
    const CFrameView planes = Yv12View(frame->buffer, width, height, width, height);
    frame->y = planes.y;
    frame->v = planes.cr;
    frame->u = planes.cb;
    return frame;
}

void DestroyFrame(CVideoFrame* frame) {
    std::free(frame->buffer);
    delete frame->surface;
    delete frame;
}

}  // namespace

CFramePool::CFramePool(IFrameSurfaceMaker* surfaceMaker)
    : count(5), width(320), height(240), surfaceMaker(surfaceMaker), closing(false) {}

CFramePool::~CFramePool() {
    for (CVideoFrame* frame : frames)
        DestroyFrame(frame);
}

void CFramePool::Configure(const CFramePoolConfig& request, CFramePoolConfig* actual) {
    CScopedLock guard(&lock);
    if (!frames.empty()) {
        if (actual)
            *actual = {count, width, height};
        return;
    }
    if (request.count == 0 || request.width == 0 || request.height == 0)
        return;
    count = request.count;
    width = request.width;
    height = request.height;
    if (actual)
        *actual = request;
}

bool CFramePool::AllocateFrames() {
    CScopedLock guard(&lock);
    if (frames.empty()) {
        frames.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            frames.push_back(CreateFrame(surfaceMaker, width, height));
    }
    return true;
}

bool CFramePool::Acquire(CVideoFrame** frame) {
    if (frame == nullptr)
        return false;
    for (;;) {
        {
            CScopedLock guard(&lock);
            if (frames.empty() || closing)
                break;
            for (CVideoFrame* candidate : frames) {
                if (candidate->useCount <= 0) {
                    ++candidate->useCount;
                    *frame = candidate;
                    return true;
                }
            }
        }
        // A release between the scan and this wait leaves the signal set, so
        // the wait returns at once and the scan runs again.
        const auto start = std::chrono::steady_clock::now();
        frameReturned.Wait(-1);
        waitNanoseconds.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count(),
            std::memory_order_relaxed);
    }
    // Pass a close on, so every waiter wakes (each wake-up is consumed by one wait).
    if (IsClosing())
        frameReturned.Set();
    return false;
}

void CFramePool::Release(CVideoFrame* frame) {
    if (frame == nullptr)
        return;
    bool found = false;
    {
        CScopedLock guard(&lock);
        for (CVideoFrame* candidate : frames) {
            if (candidate == frame) {
                if (candidate->useCount > 0)
                    --candidate->useCount;
                found = true;
            }
        }
    }
    if (found)
        frameReturned.Set();
}

void CFramePool::Hold(CVideoFrame* frame) {
    CScopedLock guard(&lock);
    for (CVideoFrame* candidate : frames)
        if (candidate == frame && candidate->useCount > 0)
            ++candidate->useCount;
}

void CFramePool::Close() {
    {
        CScopedLock guard(&lock);
        closing = true;
    }
    frameReturned.Set();
}

bool CFramePool::DiscardFrames() {
    CScopedLock guard(&lock);
    for (CVideoFrame* frame : frames) {
        if (frame->useCount > 0)
            return false;
    }
    for (CVideoFrame* frame : frames)
        DestroyFrame(frame);
    frames.clear();
    lastFilled = nullptr;
    return true;
}

void CFramePool::NoteFilled(CVideoFrame* frame) {
    CScopedLock guard(&lock);
    ++fills;
    lastFilled = frame;
}

bool CFramePool::IsClosing() {
    CScopedLock guard(&lock);
    return closing;
}

}  // namespace quon
