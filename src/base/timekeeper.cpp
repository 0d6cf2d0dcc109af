/*
 * Keeps a stream time that can be paused, stepped and moved. While running it is the clock time
 * less startTime; while paused it is the stored pausedStreamTime. Resume and SetStreamTime move
 * startTime so that the subtraction yields the wanted value.
 */
#include "base/timekeeper.h"

#include <time.h>

namespace quon {

uint32_t MillisecondCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int64_t CBasicReferenceClock::GetTime() {
    // Widened before multiplying: from 429,497 ms on, the product no longer fits 32 bits.
    return static_cast<int64_t>(static_cast<uint64_t>(MillisecondCounter()) * 10000u);
}

void CTimekeeper::ResetTimeBase() {
    std::lock_guard<std::mutex> guard(pauseLock);
    startTime = GetClockTime();
    paused = false;
    pausedTotal = 0;
    seekOffset = 0;
}

int64_t CTimekeeper::GetStreamTime() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return paused ? pausedStreamTime : GetClockTime() - startTime;
}

void CTimekeeper::Pause() {
    std::lock_guard<std::mutex> guard(pauseLock);
    if (paused)
        return;
    pauseBegan = GetClockTime();
    pausedStreamTime = pauseBegan - startTime;
    paused = true;
}

void CTimekeeper::Resume() {
    std::lock_guard<std::mutex> guard(pauseLock);
    if (!paused)
        return;
    const int64_t now = GetClockTime();
    pausedTotal += now - pauseBegan;
    // Started at 100, paused at 400 and resumed at 900: the start becomes 900 - 300 = 600, so the
    // stream time goes on from 300.
    startTime = now - pausedStreamTime;
    paused = false;
}

bool CTimekeeper::IsPaused() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return paused;
}

// Leaves seekOffset alone, so a step counts as time played, unlike a seek.
void CTimekeeper::AdvancePausedTime(int64_t time) {
    std::lock_guard<std::mutex> guard(pauseLock);
    if (paused && time > pausedStreamTime)
        pausedStreamTime = time;
}

int64_t CTimekeeper::GetPausedDuration() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return pausedTotal + (paused ? GetClockTime() - pauseBegan : 0);
}

void CTimekeeper::SetStreamTime(int64_t time) {
    std::lock_guard<std::mutex> guard(pauseLock);
    if (paused) {
        seekOffset += time - pausedStreamTime;
        pausedStreamTime = time;
        return;
    }
    const int64_t now = GetClockTime();
    // Only the jump is added: a seek from 300 to 1000 adds 700, one back to 100 adds -200.
    seekOffset += time - (now - startTime);
    startTime = now - time;
}

int64_t CTimekeeper::GetSeekOffset() {
    std::lock_guard<std::mutex> guard(pauseLock);
    return seekOffset;
}

}  // namespace quon
