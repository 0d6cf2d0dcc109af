#include "base/thread.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace quon {

std::mutex& CEvent::SharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& CEvent::SharedCondition() {
    static std::condition_variable condition;
    return condition;
}

void CEvent::Signal() {
    {
        std::lock_guard<std::mutex> guard(SharedMutex());
        signalled = true;
    }
    SharedCondition().notify_all();
}

void CEvent::Clear() {
    std::lock_guard<std::mutex> guard(SharedMutex());
    signalled = false;
}

int CEvent::Wait(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(SharedMutex());
    auto ready = [this] { return signalled; };
    if (timeoutMs < 0) {
        SharedCondition().wait(guard, ready);
    } else if (!SharedCondition().wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
        return kWaitTimedOut;
    }
    signalled = false;  // auto-reset: this wait consumes the wake-up
    return kWaitSignalled;
}

int CEvent::WaitEither(CEvent* a, CEvent* b) {
    std::unique_lock<std::mutex> guard(SharedMutex());
    SharedCondition().wait(guard, [a, b] { return a->signalled || b->signalled; });
    if (a->signalled)
        a->signalled = false;
    else
        b->signalled = false;
    return kWaitSignalled;
}

CSignal::CSignal() : isSet(false) {}

CSignal::~CSignal() = default;

void CSignal::Set() {
    CScopedLock guard(&lock);
    isSet = true;
    event.Signal();
}

void CSignal::Reset() {
    CScopedLock guard(&lock);
    event.Clear();
    isSet = false;
}

bool CSignal::IsSet() {
    CScopedLock guard(&lock);
    return isSet;
}

int CSignal::Wait(int32_t timeoutMs) {
    return event.Wait(timeoutMs);
}

int64_t CurrentThreadId() {
    static std::atomic<int64_t> next{1};
    thread_local int64_t id = next++;
    return id;
}

CThread::CThread() : handle(nullptr), threadId(-1) {}

CThread::~CThread() {
    StopAndWait();
}

void CThread::Entry(CThread* self) {
    self->threadId = CurrentThreadId();
    self->startedSignal.Set();
    self->Run();
}

void CThread::Run() {
    startedSignal.Set();
}

int CThread::Start() {
    CScopedLock guard(&lock);
    StopAndWait();
    stopSignal.Reset();
    startedSignal.Reset();
    std::thread* created = nullptr;
    try {
        created = new std::thread(&CThread::Entry, this);
    } catch (const std::system_error&) {
        return -1;
    }
    handle = created;
    // The new thread stores its own identifier before it signals, so threadId
    // is valid once the wait returns.
    return startedSignal.Wait(-1);
}

void CThread::RequestStop() {
    CScopedLock guard(&lock);
    stopSignal.Set();
}

int CThread::StopAndWait() {
    std::thread* joining;
    {
        CScopedLock guard(&lock);
        stopSignal.Set();
        if (handle == nullptr)
            return 0;
        if (threadId == CurrentThreadId())
            return 2;
        joining = handle;
        handle = nullptr;
        threadId = -1;
    }
    try {
        joining->join();
    } catch (const std::system_error&) {
        return 1;  // the handle stays open, no longer recorded here
    }
    CScopedLock guard(&lock);
    delete joining;
    return 0;
}

bool CThread::KeepRunning() {
    return !stopSignal.IsSet();
}

int CThread::WaitForStopOr(CSignal* other) {
    return CEvent::WaitEither(&stopSignal.event, &other->event);
}

}  // namespace quon
