/*
 * Offers a file to a list of sources until one accepts it, then runs that source's decode steps on
 * a worker thread and takes seeks between the steps. A source has to be selected first:
 * StartDecoding does nothing without one, and the loop uses source without checking it. The
 * request and the loop's end are guarded by seekLock, the outcome of runs and seeks by resultLock,
 * and the code here holds only one of them at a time. A run ends by publishing its timing line and
 * error together and waking the waiters; a later seek can start the next run.
 */
#include "pipeline/decode_thread.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "base/debug_output.h"
#include "base/timekeeper.h"
#include "frames/video_frame.h"
#include "stream/stream.h"

namespace quon {

namespace {

struct CMinutes {
    int minutes;
    int seconds;
    int milliseconds;
};

CMinutes Split(uint32_t milliseconds) {
    // 125,045 ms gives 2 minutes, 5,045 / 1000 = 5 seconds and 45 ms, printed as 2:05.045. There
    // is no hours field, so an hour is 60:00.000.
    return {int(milliseconds / 60000), int(milliseconds % 60000 / 1000), int(milliseconds % 1000)};
}

}  // namespace

std::string FormatTimingLine(uint32_t elapsedMilliseconds) {
    const CMinutes e = Split(elapsedMilliseconds);
    char text[128];
    std::snprintf(text, sizeof text, "kelvra : %d:%02d.%03d", e.minutes, e.seconds, e.milliseconds);
    return text;
}

std::string FormatTimingLine(uint32_t elapsedMilliseconds, uint32_t decodeMilliseconds) {
    const CMinutes e = Split(elapsedMilliseconds);
    const CMinutes d = Split(decodeMilliseconds);
    char text[128];
    std::snprintf(text, sizeof text, "kelvra : total %d:%02d.%03d, decode %d:%02d.%03d", e.minutes, e.seconds,
                  e.milliseconds, d.minutes, d.seconds, d.milliseconds);
    return text;
}

std::string PausedTimingNote(uint32_t pausedMilliseconds) {
    if (pausedMilliseconds == 0)
        return {};
    char text[96];
    // The leading space lets Run append the note directly to the timing line; 2,050 ms reads
    // "paused 2.050 s".
    std::snprintf(text, sizeof text, " (paused %u.%03u s, not counted)", pausedMilliseconds / 1000,
                  pausedMilliseconds % 1000);
    return text;
}

CVideoDecodeThread::CVideoDecodeThread(IVideoDownstream* downstream, CStream* stream, CTimekeeper* timekeeper,
                                       const std::string& fileName)
    : CVideoDecodeThread(downstream, stream, timekeeper, fileName, DefaultSourceAttempts()) {}

CVideoDecodeThread::CVideoDecodeThread(IVideoDownstream* downstream, CStream* stream, CTimekeeper* timekeeper,
                                       const std::string& fileName, std::vector<CSourceAttempt> attempts)
    : downstream(downstream),
      stream(stream),
      selectedKind(kNoSource),
      sourceSelected(false),
      timekeeper(timekeeper),
      fileName(fileName),
      attempts(std::move(attempts)) {}

CVideoDecodeThread::~CVideoDecodeThread() {
    // The decode thread works on this object's members, so it has to be joined before they are
    // destroyed.
    ReleaseSources();
}

bool CVideoDecodeThread::SelectSource() {
    return SelectSource(kNoSource);
}

bool CVideoDecodeThread::SelectSource(SourceKind only) {
    // Once a source is selected, further calls change nothing, even when `only` names another
    // kind; ReleaseSources has to come first.
    if (sourceSelected)
        return true;
    CSourceContext context{downstream, stream, &fileName, decodeMode, DecodeThreads(decodeThreads), abandon};
    context.indexAhead = indexAhead;
    for (const CSourceAttempt& attempt : attempts) {
        if (only != kNoSource && attempt.kind != only)
            continue;
        // Looked at between attempts only. It comes before refusal is cleared, so the message of
        // the attempt before is kept.
        if (abandon != nullptr && abandon->load())
            break;
        // Every source reads the file from its start.
        if (stream != nullptr)
            stream->Seek(0, Begin);
        std::unique_ptr<IFrameSource> accepted;
        // Cleared for each attempt: if the first source throws a message and the second refuses
        // without one, refusal ends up empty.
        refusal.clear();
        try {
            accepted = attempt.open(context);
        } catch (const std::exception& raised) {
            // Whatever the source raises while it looks at the file is a
            // refusal; its message says why, for whoever reports it.
            accepted.reset();
            refusal = raised.what();
        } catch (...) {
            accepted.reset();
        }
        if (accepted) {
            source = std::move(accepted);
            selectedKind = attempt.kind;
            sourceSelected = true;
            return true;
        }
        // A refusing source may already have filled the pool with frames of
        // its own size; the next one must be able to configure it.
        if (downstream != nullptr && downstream->GetFramePool() != nullptr)
            downstream->GetFramePool()->DiscardFrames();
    }
    // Reached when every source tried has refused, when no attempt is of the kind `only`, or when
    // abandon was set; the result does not tell these apart.
    return false;
}

bool CVideoDecodeThread::GetPictureSize(uint32_t* width, uint32_t* height) {
    if (!sourceSelected || source == nullptr || width == nullptr || height == nullptr)
        return false;
    return source->GetPictureSize(width, height);
}

bool CVideoDecodeThread::GetFrameRate(CFrameRate* rate) {
    if (!sourceSelected || source == nullptr || rate == nullptr)
        return false;
    return source->GetFrameRate(rate);
}

bool CVideoDecodeThread::GetPictureFormat(CPictureFormat* format) {
    if (!sourceSelected || source == nullptr || format == nullptr)
        return false;
    return source->GetPictureFormat(format);
}

std::string CVideoDecodeThread::CodecName() {
    if (!sourceSelected || source == nullptr)
        return {};
    return source->CodecName();
}

void CVideoDecodeThread::SetRenderFrames(bool render) {
    // The setting is not kept here: without a source the call has no effect and is not made up for
    // after selection.
    if (source != nullptr)
        source->SetRenderFrames(render);
}

bool CVideoDecodeThread::GetDuration(int64_t* duration) {
    if (!sourceSelected || source == nullptr || duration == nullptr)
        return false;
    return source->GetDuration(duration);
}

bool CVideoDecodeThread::CanSeek() {
    return sourceSelected && source != nullptr && source->CanSeek();
}

bool CVideoDecodeThread::RequestSeek(const CSeekTarget& target) {
    if (!CanSeek())
        return false;
    bool restart = false;
    {
        std::lock_guard<std::mutex> guard(seekLock);
        pendingSeek = target;
        seekPending = true;
        if (downstream != nullptr)
            downstream->BeginSeek();
        // Read and cleared under the lock in which Run decides to end, so either Run still sees
        // the pending seek or this call sees the ended loop. Of two requests after the end, only
        // the first restarts it.
        restart = loopEnded;
        loopEnded = false;
    }
    // Done after seekLock is released, because StartDecoding waits for the old thread, and
    // IsSeeking and other requests would be held up meanwhile.
    if (restart)
        StartDecoding();
    return true;
}

bool CVideoDecodeThread::GetSeekResult(CSeekResult* result, int64_t* nanoseconds) {
    std::lock_guard<std::mutex> guard(resultLock);
    if (!haveSeekResult)
        return false;
    if (result != nullptr)
        *result = seekResult;
    if (nanoseconds != nullptr)
        *nanoseconds = seekNanoseconds;
    return true;
}

uint64_t CVideoDecodeThread::SeeksDone() {
    std::lock_guard<std::mutex> guard(resultLock);
    return seeksDone;
}

bool CVideoDecodeThread::IsSeeking() {
    std::lock_guard<std::mutex> guard(seekLock);
    return seekPending || seekRunning;
}

bool CVideoDecodeThread::SeekIfAsked() {
    CSeekTarget target;
    {
        std::lock_guard<std::mutex> guard(seekLock);
        if (!seekPending)
            return false;
        // Both flags change under one lock, so IsSeeking sees no gap between asked for and
        // running.
        seekPending = false;
        seekRunning = true;
        // Copied, so that a new request can fill pendingSeek while this seek is still running.
        target = pendingSeek;
        // Requests that were replaced before being taken each called BeginSeek; this single
        // EndSeek answers them all.
        if (downstream != nullptr)
            downstream->EndSeek();
    }
    // Gives the source a way to notice a stop during a long seek.
    target.keepGoing = [this] { return KeepRunning(); };
    const auto start = std::chrono::steady_clock::now();
    CSeekResult result;
    bool reached = false;
    try {
        reached = source->Seek(target, &result);
    } catch (...) {
        // Without this, IsSeeking would stay true after a failed seek. The exception goes on to
        // Run, which keeps it as the stream error.
        std::lock_guard<std::mutex> guard(seekLock);
        seekRunning = false;
        throw;
    }
    const int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    {
        std::lock_guard<std::mutex> guard(seekLock);
        seekRunning = false;
    }
    std::lock_guard<std::mutex> guard(resultLock);
    ++seeksDone;
    // A seek that reached no target still counts in seeksDone, but GetSeekResult then returns
    // false rather than the result of an earlier seek.
    haveSeekResult = reached;
    seekResult = result;
    seekNanoseconds = took;
    return true;
}

void CVideoDecodeThread::StartDecoding() {
    if (!sourceSelected)
        return;
    // A loop that has ended is joined first, so that its last results never
    // land on the new run.
    StopAndWait();
    {
        std::lock_guard<std::mutex> guard(resultLock);
        // Reset before Start, so that WaitUntilFinished waits for the new run. The old timing line
        // stays readable until that run replaces it.
        finished = false;
        hasStreamError = false;
        streamError.clear();
    }
    Start();
}

void CVideoDecodeThread::ReleaseSources() {
    StopAndWait();
    // Only after the join, since the loop uses source without a lock.
    source.reset();
    selectedKind = kNoSource;
    sourceSelected = false;
}

void CVideoDecodeThread::Run() {
    startedSignal.Set();
    // The seek offset is left out here and in the reading at the end, so a jump that a seek makes
    // in it does not count as elapsed time.
    const int64_t t0 = timekeeper->GetStreamTime() - timekeeper->GetSeekOffset();
    std::string error;
    bool failed = false;
    bool atEnd = false;
    for (;;) {
        // A further round follows a seek that came in at the end or after an error, so the outcome
        // of the round before is forgotten.
        failed = false;
        atEnd = false;
        error.clear();
        try {
            if (measuring) {
                atEnd = MeasuredLoop();
            } else {
                while (KeepRunning()) {
                    SeekIfAsked();
                    if (!source->DecodeStep()) {
                        atEnd = true;
                        break;
                    }
                }
            }
        } catch (const std::exception& raised) {
            // A damaged stream ends playback like its end; the message is kept
            // for whoever reports it.
            failed = true;
            error = raised.what();
        } catch (...) {
            failed = true;
            error = "unknown error";
        }
        // A seek asked for while the last step ran still goes; else a seek
        // asked for from now on starts the loop again.
        std::lock_guard<std::mutex> guard(seekLock);
        // Leaving this pass frees seekLock, which SeekIfAsked takes again. After a stop the
        // request stays pending, and the next run takes it first.
        if (seekPending && KeepRunning())
            continue;
        loopEnded = atEnd || failed;
        break;
    }
    const uint32_t elapsed =
        static_cast<uint32_t>((timekeeper->GetStreamTime() - timekeeper->GetSeekOffset() - t0) / 10000);
    uint32_t decodeMs = 0;
    const bool measuresDecoding = source->GetDecodeMilliseconds(&decodeMs);
    std::string line = measuresDecoding ? FormatTimingLine(elapsed, decodeMs) : FormatTimingLine(elapsed);
    line += PausedTimingNote(static_cast<uint32_t>(timekeeper->GetPausedDuration() / 10000));
    OutputDebugLine(line);
    {
        std::lock_guard<std::mutex> guard(resultLock);
        timingLine = line;
        timingElapsed = elapsed;
        timingDecode = measuresDecoding ? int64_t{decodeMs} : -1;
        if (failed) {
            streamError = error;
            hasStreamError = true;
        }
        // Set under the same lock as the figures and the error, so whoever sees finished also sees
        // them.
        finished = true;
    }
    finishedChanged.notify_all();
}

bool CVideoDecodeThread::MeasuredLoop() {
    using Clock = std::chrono::steady_clock;
    // A seek taken inside the loop keeps the measures so far; when Run enters this method again,
    // they start afresh.
    measures.clear();
    CFramePool* pool = downstream != nullptr ? downstream->GetFramePool() : nullptr;
    // Every source notes the frame it has finished a picture in.
    auto fills = [pool](CVideoFrame** last) -> uint64_t {
        if (pool == nullptr)
            return 0;
        // The frame and the counter are read under one lock, so that they belong together. Without
        // a pool the counter stays 0 and no measures are made.
        CScopedLock guard(&pool->lock);
        *last = pool->lastFilled;
        return pool->fills;
    };
    CVideoFrame* last = nullptr;
    uint64_t seen = fills(&last);
    int64_t pending = 0;
    // Waits for a free frame are the renderer's pacing (real time), not decoding.
    auto waited = [pool] { return pool != nullptr ? pool->waitNanoseconds.load() : int64_t{0}; };
    bool more = true;
    while (more && KeepRunning()) {
        if (SeekIfAsked()) {
            // Where a measure goes on after a seek is not the picture before.
            seen = fills(&last);
            pending = 0;
        }
        const int64_t waitedBefore = waited();
        const Clock::time_point start = Clock::now();
        more = source->DecodeStep();
        // Time adds up over steps that finish no picture: a step of 4 ms, then one of 6 ms with 1
        // ms of waiting that fills a frame, give that picture 9 ms.
        pending += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() -
                   (waited() - waitedBefore);
        const uint64_t now = fills(&last);
        // Until the source fills the next picture, in a later step, the
        // filled frame keeps its fields even if it went back to the pool.
        if (now != seen && last != nullptr) {
            measures.push_back({last->pictureType, last->codedSize, pending});
            pending = 0;
        }
        seen = now;
    }
    // Only a step that found the end clears `more`; a stop leaves it true, so Run does not take a
    // stop for the stream's end.
    return !more;
}

bool CVideoDecodeThread::HasFinished() {
    std::lock_guard<std::mutex> guard(resultLock);
    return finished;
}

bool CVideoDecodeThread::WaitUntilFinished(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(resultLock);
    if (timeoutMs < 0) {
        // The predicate covers a run that finished before the call as well as spurious wake-ups.
        // Before any run has started, this waits until one ends.
        finishedChanged.wait(guard, [this] { return finished; });
        return true;
    }
    return finishedChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return finished; });
}

bool CVideoDecodeThread::GetStreamError(std::string* message) {
    std::lock_guard<std::mutex> guard(resultLock);
    if (!hasStreamError)
        return false;
    if (message)
        *message = streamError;
    return true;
}

bool CVideoDecodeThread::GetTimingFigures(uint32_t* elapsedMilliseconds, int64_t* decodeMilliseconds) {
    std::lock_guard<std::mutex> guard(resultLock);
    // Run writes the line together with both figures, so an empty line means there are none yet.
    // Both pointers must be valid, as they are not checked.
    if (timingLine.empty())
        return false;
    *elapsedMilliseconds = timingElapsed;
    *decodeMilliseconds = timingDecode;
    return true;
}

std::string CVideoDecodeThread::GetTimingLine() {
    std::lock_guard<std::mutex> guard(resultLock);
    // Returned as a copy made under the lock, so a later run can replace the line while the caller
    // uses it.
    return timingLine;
}

}  // namespace quon
