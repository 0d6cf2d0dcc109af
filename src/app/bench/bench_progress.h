// kelvra-bench's progress: how far the file being decoded has come, and a
// thread that reports it ten times a second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/stream.h"

namespace quon {

// How far the run of this process has come.
struct CBenchProgress {
    bool decoding = false;  // the outputs are open and decoding has begun
    uint64_t frames = 0;
    int64_t bytes = 0;  // of the file read so far
    int64_t size = 0;   // of the whole file, 0 when unknown
};

void ResetBenchProgress();
void NoteBenchDecoding();
void NoteBenchFrame();
CBenchProgress BenchProgressNow();

// Wraps `stream` (owned) so that its reads count as progress.
CStream* CountingStream(CStream* stream);

// "0:07", "1:02:03".
std::string FormatClock(double seconds);

// One status line: `label` (as "file 2 of 5 clip.mpg"), the frame, pictures
// per second, elapsed time and the time left, estimated from the part done
// (`done` from 0 to 1, below 0 when unknown).
std::string FormatProgressLine(const std::string& label, uint64_t frames, double perSecond, double seconds,
                               double done);

// Calls `tick` ten times a second on a thread of its own until Stop, which
// calls `stop` once when given.
class CProgressTicker {
public:
    CProgressTicker(std::function<void()> tick, std::function<void()> stop);
    ~CProgressTicker();
    CProgressTicker(const CProgressTicker&) = delete;
    CProgressTicker& operator=(const CProgressTicker&) = delete;
    void Stop();

private:
    struct CState;
    std::unique_ptr<CState> state;
};

// The one ticker of this process's single-file run: started before decoding,
// stopped (and its line cleared) before anything else is said on stderr.
void StartBenchProgress(std::function<void()> tick, std::function<void()> stop);
void StopBenchProgress();

}  // namespace quon
