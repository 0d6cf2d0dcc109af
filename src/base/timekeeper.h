// The reference clock and the playback time base. All times are signed 64-bit
// counts of 100 ns units; divide by 10,000 for milliseconds.
#pragma once

#include <cstdint>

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

class CTimekeeper {
public:
    CTimekeeper() : clock(&ownClock), startTime(0) {}
    virtual ~CTimekeeper() = default;
    CTimekeeper(const CTimekeeper&) = delete;
    CTimekeeper& operator=(const CTimekeeper&) = delete;

    int64_t GetClockTime() { return clock->GetTime(); }
    void ResetTimeBase() { startTime = GetClockTime(); }
    int64_t GetStreamTime() { return GetClockTime() - startTime; }

    IReferenceClock* clock;
    CBasicReferenceClock ownClock;
    int64_t startTime;
};

}  // namespace quon
