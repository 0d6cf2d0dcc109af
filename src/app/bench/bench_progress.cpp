#include "app/bench/bench_progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quon {

namespace {

std::atomic<bool> decoding{false};
std::atomic<uint64_t> frames{0};
std::atomic<int64_t> bytes{0};
std::atomic<int64_t> size{0};

class CCountingStream : public CStream {
public:
    explicit CCountingStream(CStream* inner) : inner(inner) { size.store(inner->GetSize()); }

    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = inner->Read(buffer, count);
        at += n;
        bytes.store(at, std::memory_order_relaxed);
        return n;
    }
    int32_t Write(const void* buffer, int32_t count) override { return inner->Write(buffer, count); }
    bool Seek(int64_t offset, int32_t origin) override {
        const bool moved = inner->Seek(offset, origin);
        at = inner->Tell();
        bytes.store(at, std::memory_order_relaxed);
        return moved;
    }
    int64_t Tell() override { return inner->Tell(); }
    int64_t GetSize() override { return inner->GetSize(); }

private:
    std::unique_ptr<CStream> inner;
    int64_t at = 0;
};

std::unique_ptr<CProgressTicker> ticker;

}  // namespace

void ResetBenchProgress() {
    decoding.store(false);
    frames.store(0);
    bytes.store(0);
    size.store(0);
}

void NoteBenchDecoding() {
    decoding.store(true, std::memory_order_release);
}

void NoteBenchFrame() {
    frames.fetch_add(1, std::memory_order_relaxed);
}

CBenchProgress BenchProgressNow() {
    CBenchProgress now;
    now.decoding = decoding.load(std::memory_order_acquire);
    now.frames = frames.load(std::memory_order_relaxed);
    now.bytes = bytes.load(std::memory_order_relaxed);
    now.size = size.load(std::memory_order_relaxed);
    return now;
}

CStream* CountingStream(CStream* stream) {
    return stream == nullptr ? nullptr : new CCountingStream(stream);
}

std::string FormatClock(double seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string FormatProgressLine(const std::string& label, uint64_t frames, double perSecond, double seconds,
                               double done) {
    char text[80];
    std::snprintf(text, sizeof text, ": frame %llu, %.1f pictures/s, elapsed ",
                  static_cast<unsigned long long>(frames), perSecond);
    std::string line = label + text + FormatClock(seconds);
    // Source selection may read ahead: a part under 1% says too little.
    if (done >= 0.01 && done <= 1 && seconds > 0)
        line += ", left " + FormatClock(seconds * (1 - done) / done);
    return line;
}

struct CProgressTicker::CState {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::function<void()> stop;
    std::thread thread;
};

CProgressTicker::CProgressTicker(std::function<void()> tick, std::function<void()> stop)
    : state(std::make_unique<CState>()) {
    state->stop = std::move(stop);
    CState* s = state.get();
    s->thread = std::thread([s, tick = std::move(tick)] {
        std::unique_lock<std::mutex> hold(s->lock);
        // At most ten lines a second: a terminal redraws no faster, and a
        // slow one would hold up the run.
        while (!s->wake.wait_for(hold, std::chrono::milliseconds(100), [s] { return s->stopping; }))
            tick();
    });
}

CProgressTicker::~CProgressTicker() {
    Stop();
}

void CProgressTicker::Stop() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->stopping)
            return;
        state->stopping = true;
    }
    state->wake.notify_all();
    state->thread.join();
    if (state->stop)
        state->stop();
}

void StartBenchProgress(std::function<void()> tick, std::function<void()> stop) {
    ticker = std::make_unique<CProgressTicker>(std::move(tick), std::move(stop));
}

void StopBenchProgress() {
    if (ticker != nullptr)
        ticker->Stop();
    ticker.reset();
}

}  // namespace quon
