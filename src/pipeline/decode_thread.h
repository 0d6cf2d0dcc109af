// The worker that chooses a source for an opened file and then runs its
// decode steps until the stream ends or a stop is requested.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.h"
#include "pipeline/frame_source.h"

namespace quon {

class CStream;
class CTimekeeper;
class IVideoDownstream;

// "kelvra : M:SS.mmm" and "kelvra : total M:SS.mmm, decode M:SS.mmm", read
// as a clock: 3,005 ms is 0:03.005.
std::string FormatTimingLine(uint32_t elapsedMilliseconds);
std::string FormatTimingLine(uint32_t elapsedMilliseconds, uint32_t decodeMilliseconds);

// Appended to the timing line of a run that was paused: the elapsed time
// above leaves the pause out. Empty when it was not paused.
std::string PausedTimingNote(uint32_t pausedMilliseconds);

// The stream error of a run that ended without a single picture.
inline constexpr const char* kNoPictureMessage = "No picture could be decoded.";

// One picture of a measuring run, in decoding order.
struct CPictureMeasure {
    uint8_t pictureType;  // PictureType
    uint32_t codedSize;   // bytes; 0 unknown
    int64_t nanoseconds;  // the decode steps that made it, since the picture before
};

class CVideoDecodeThread : public CThread {
public:
    // No pointer is owned; all outlive the thread.
    CVideoDecodeThread(IVideoDownstream* downstream, CStream* stream, CTimekeeper* timekeeper,
                       const std::string& fileName);
    // Tests supply their own attempts (fake sources).
    CVideoDecodeThread(IVideoDownstream* downstream, CStream* stream, CTimekeeper* timekeeper,
                       const std::string& fileName, std::vector<CSourceAttempt> attempts);
    ~CVideoDecodeThread() override;

    // On the calling thread, before StartDecoding: offers the file to each
    // source in order (or to `only` alone) until one accepts it. True when
    // a source is selected.
    bool SelectSource();
    bool SelectSource(SourceKind only);
    SourceKind SelectedSource() const { return selectedKind; }

    bool GetPictureSize(uint32_t* width, uint32_t* height);
    bool GetFrameRate(CFrameRate* rate);
    bool GetPictureFormat(CPictureFormat* format);
    // The source's CodecName; empty without a source.
    std::string CodecName();
    void SetRenderFrames(bool render);
    // Before SelectSource: how the MPEG-1 decoder decodes (the standard's pictures unless told).
    void SetDecodeMode(DecodeMode mode) { decodeMode = mode; }
    // Before SelectSource: pictures the MPEG-1 decoder decodes at once; 0 (the
    // default) one per usable core (DecodeThreads).
    void SetDecodeThreads(uint32_t threads) { decodeThreads = threads; }
    // Before SelectSource: false when nothing will seek, so that no seek
    // index reads the file ahead (CSourceContext::indexAhead).
    void SetIndexAhead(bool ahead) { indexAhead = ahead; }
    // Before StartDecoding: time every decode step and keep one measure per
    // picture, read with Measures() once the loop has ended.
    void SetMeasuring(bool measure) { measuring = measure; }
    const std::vector<CPictureMeasure>& Measures() const { return measures; }
    // The time after the last picture (100 ns units); false when unknown.
    bool GetDuration(int64_t* duration);
    bool CanSeek();
    // From any thread, while decoding, paused, before StartDecoding or after
    // the loop has ended at the stream's end: the decode thread goes to the
    // target between two steps (a request not yet taken is replaced). The
    // frames queued downstream go back to the pool at once; the target is
    // delivered first and the clock re-based to its time, so that a paused
    // player shows it and stays paused, and a playing one goes on from it.
    // A loop that has ended is started again. False when the source cannot seek.
    bool RequestSeek(const CSeekTarget& target);
    // The last seek done: where it went, and how long it took (from the
    // request taken to the target delivered). False before the first.
    bool GetSeekResult(CSeekResult* result, int64_t* nanoseconds = nullptr);
    // Seeks done since StartDecoding was first called.
    uint64_t SeeksDone();
    // A seek is asked for and not yet taken, or taken and still going to
    // its target: where the player will be is the target, not what it shows.
    bool IsSeeking();
    // Starts the thread when a source is selected; else nothing.
    void StartDecoding();
    // Stops and joins the thread, then destroys the source.
    void ReleaseSources();

    // True once the decode loop has ended (end of stream, stop or error).
    bool HasFinished();
    // Waits until the loop has ended; -1 waits for ever. True when it has.
    bool WaitUntilFinished(int32_t timeoutMs);
    // The message of an error that ended the decode loop early; false if none.
    bool GetStreamError(std::string* message);
    // The timing line of the last run; empty before the loop has ended.
    std::string GetTimingLine();
    // The timing line's figures: elapsed and (-1 when the source does not
    // measure it) decoding milliseconds. False before the loop has ended.
    bool GetTimingFigures(uint32_t* elapsedMilliseconds, int64_t* decodeMilliseconds);

protected:
    void Run() override;

private:
    // True when it ended at the end of the stream.
    bool MeasuredLoop();
    // Takes a pending seek and goes to it; false when none was pending.
    bool SeekIfAsked();

public:
public:
    IVideoDownstream* downstream;
    CStream* stream;
    std::unique_ptr<IFrameSource> source;
    SourceKind selectedKind;
    bool sourceSelected;
    CTimekeeper* timekeeper;
    std::string fileName;
    std::vector<CSourceAttempt> attempts;
    DecodeMode decodeMode = DecodeMode::kStandard;
    uint32_t decodeThreads = 0;
    bool indexAhead = true;
    // The message of the error with which the last attempt of SelectSource
    // refused the file; empty when it refused without one or accepted it.
    std::string refusal;
    // Set (by another thread or a signal): SelectSource tries no further
    // source. The stream's reads should end with it too (CreateFileStream).
    const std::atomic<bool>* abandon = nullptr;
    bool measuring = false;

private:
    std::vector<CPictureMeasure> measures;  // written by the decode thread only
    std::mutex resultLock;                  // guards the three results below
    bool finished = false;
    std::string streamError;
    bool hasStreamError = false;
    std::string timingLine;
    uint32_t timingElapsed = 0;
    int64_t timingDecode = -1;
    std::condition_variable finishedChanged;
    // Guards the request below and its hand-over with the downstream, so
    // that the last request's BeginSeek never follows the EndSeek of its take.
    std::mutex seekLock;
    bool seekPending = false;
    CSeekTarget pendingSeek;
    bool haveSeekResult = false;  // these three under resultLock
    CSeekResult seekResult;
    int64_t seekNanoseconds = 0;
    uint64_t seeksDone = 0;
    bool seekRunning = false;  // under seekLock: taken, its target not yet delivered
    // Under seekLock: the loop ended at the stream's end or an error (not at a
    // stop) with no seek asked for; the next request starts it again.
    bool loopEnded = false;
};

}  // namespace quon
