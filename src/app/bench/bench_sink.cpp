#include "app/bench/bench_sink.h"

#include <algorithm>
#include <chrono>

#include "app/bench/bench_progress.h"
#include "base/thread.h"

namespace quon {

CBenchSink::CBenchSink(CFrameWriter* writer, int workers) : pool(nullptr), writer(writer) {
    if (writer->HasOutputs()) {
        for (int i = 0; i < std::max(workers, 1); ++i)
            threads.emplace_back([this] { Work(); });
    }
}

CBenchSink::~CBenchSink() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    // A frame still queued goes back to the pool before the pool goes.
    for (const CJob& job : jobs)
        pool.Release(job.frame);
    for (CVideoFrame* frame : held)
        pool.Release(frame);
}

void CBenchSink::SetFrameLimit(int64_t limit, CThread* thread) {
    maxFrames = limit;
    decoder = thread;
}

void CBenchSink::DeliverFrame(CVideoFrame* frame) {
    if (frame == nullptr)
        return;
    if (holding) {
        held.push_back(frame);
        return;
    }
    const bool wanted = (maxFrames < 0 || int64_t(delivered) < maxFrames) && !writer->Failed();
    if (wanted) {
        ++delivered;
        NoteBenchFrame();
    }
    if (((maxFrames >= 0 && int64_t(delivered) >= maxFrames) || writer->Failed()) && decoder != nullptr)
        decoder->RequestStop();
    const bool hasPicture = frame->kind == kSystemMemoryFrame && frame->buffer != nullptr;
    if (!wanted || !hasPicture || threads.empty()) {
        if (wanted && hasPicture)
            writer->Write(MemoryFrameView(frame));
        pool.Release(frame);
        return;
    }
    writer->SizeFrom(MemoryFrameView(frame));
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back({frame, queued++});
    }
    changed.notify_all();
}

void CBenchSink::Work() {
    CFrameHasher hasher;
    for (;;) {
        CJob job{};
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;
            job = jobs.front();
            jobs.pop_front();
        }
        const CConstFrameView view = MemoryFrameView(job.frame);
        // After a failed write the rest is only released: the run is ending.
        const std::string md5 = writer->Failed() ? std::string() : writer->Hash(view, &hasher);
        // A frame whose line is all that is left to write goes back at once:
        // the decoder holds most of the pool, and waits for the rest.
        const bool picturesWritten = writer->WritesPictures();
        if (!picturesWritten)
            pool.Release(job.frame);
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return emitted == job.index; });
        }
        // Only this job's worker passes the wait until `emitted` moves on.
        if (!writer->Failed())
            writer->Emit(view, md5);
        if (picturesWritten)
            pool.Release(job.frame);
        // A closed pipe or a full disk: decoding on would only be lost. Before
        // the job counts as done, as Drain's caller may then end the decoder.
        if (writer->Failed() && decoder != nullptr)
            decoder->RequestStop();
        {
            std::lock_guard<std::mutex> guard(lock);
            ++emitted;
        }
        changed.notify_all();
    }
}

void CBenchSink::Drain() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return emitted == queued; });
}

void CBenchSink::WriteHeld() {
    holding = false;
    std::vector<CVideoFrame*> frames;
    frames.swap(held);
    for (CVideoFrame* frame : frames)
        DeliverFrame(frame);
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
        shot.width = std::min(shot.width, frame->width);
        shot.height = std::min(shot.height, frame->height);
        writer->Write(shot);
    }
    {
        std::lock_guard<std::mutex> guard(drawnLock);
        ++drawn;
        NoteBenchFrame();
    }
    drawnChanged.notify_all();
    return shown;
}

void CBenchRenderer::WaitForDraw(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(drawnLock);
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
