// The reference clock and the playback time base. All times are signed 64-bit
// counts of 100 ns units; divide by 10,000 for milliseconds.
#pragma once

#include <cstdint>
#include <mutex>

namespace quon {

// A monotonic millisecond counter held as unsigned 32-bit, so that it wraps
// after 2^32 ms as the arithmetic built on it expects.
uint32_t MillisecondCounter();

class IReferenceClock {
public:
    virtual ~IReferenceClock() = default;
    virtual int64_t GetTime() = 0;
};

class CBasicReferenceClock : public IReferenceClock {
public:
    // The monotonic clock already has millisecond resolution; nothing to request.
    CBasicReferenceClock() = default;
    ~CBasicReferenceClock() override = default;
    // Milliseconds × 10,000 as an unsigned 32 × 32 → 64-bit product.
    int64_t GetTime() override;
};

// Stream time = clock time − start time, except while paused: then it stands
// still, and on resume it goes on from where it stood, so nothing queued
// becomes late. The window thread pauses while the pipeline's threads read.
class CTimekeeper {
public:
    CTimekeeper() : clock(&ownClock), startTime(0) {}
    virtual ~CTimekeeper() = default;
    CTimekeeper(const CTimekeeper&) = delete;
    CTimekeeper& operator=(const CTimekeeper&) = delete;

    int64_t GetClockTime() { return clock->GetTime(); }
    // Also ends a pause and forgets the time spent paused.
    void ResetTimeBase();
    int64_t GetStreamTime();

    void Pause();
    void Resume();
    bool IsPaused();
    // While paused, moves the stream time forward to `time` (never back): a
    // frame step. Nothing when not paused.
    void AdvancePausedTime(int64_t time);
    // Clock time spent paused since the last ResetTimeBase, a pause that is
    // still going on included.
    int64_t GetPausedDuration();
    // A seek: the stream time becomes `time` (back or on), paused or not, and
    // goes on from there as before.
    void SetStreamTime(int64_t time);
    // What the seeks since the last ResetTimeBase have moved the stream time
    // by, in all; the time played is the stream time less this.
    int64_t GetSeekOffset();

    IReferenceClock* clock;
    CBasicReferenceClock ownClock;
    int64_t startTime;

private:
    std::mutex pauseLock;  // guards startTime's changes after the reset and the fields below
    bool paused = false;
    int64_t pausedStreamTime = 0;  // the stream time that stands while paused
    int64_t pauseBegan = 0;        // clock time of the current pause
    int64_t pausedTotal = 0;       // clock time of the pauses that have ended
    int64_t seekOffset = 0;        // stream time moved by seeks
};

}  // namespace quon
