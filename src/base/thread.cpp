/*
 * Runs worker threads that are started and stopped through CSignal. A CSignal pairs an auto-reset
 * event, whose wake-up one wait consumes, with a flag that stays set until Reset, so a stop
 * request can still be polled after a wait has used it up. Start blocks until the new thread has
 * set startedSignal; StopAndWait sets stopSignal and joins, which relies on the body watching
 * KeepRunning or WaitForStopOr.
 */
#include "base/thread.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <system_error>

namespace quon {

void CEvent::Signal() {
    std::lock_guard<std::mutex> guard(lock);
    signalled = true;
    // Every waiter wakes, but the first to retake the lock clears the flag and the others go back
    // to waiting.
    changed.notify_all();
    // Under this event's lock a watcher cannot leave its wait, so it is alive.
    for (CWatch* watch = watches; watch != nullptr; watch = watch->next) {
        std::lock_guard<std::mutex> watcherGuard(watch->watcher->lock);
        watch->watcher->signalled = true;
        watch->watcher->woken.notify_one();
    }
}

void CEvent::Clear() {
    std::lock_guard<std::mutex> guard(lock);
    signalled = false;
}

// The flag is tested before sleeping, so a wake-up already pending returns at once, even with a
// timeout of 0.
int CEvent::Wait(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    auto ready = [this] { return signalled; };
    if (timeoutMs < 0) {
        changed.wait(guard, ready);
    } else if (!changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
        return kWaitTimedOut;
    }
    signalled = false;  // auto-reset: this wait consumes the wake-up
    return kWaitSignalled;
}

bool CEvent::TryConsume() {
    std::lock_guard<std::mutex> guard(lock);
    const bool was = signalled;
    signalled = false;
    return was;
}

void CEvent::AddWatch(CWatch* watch) {
    std::lock_guard<std::mutex> guard(lock);
    watch->next = watches;
    watches = watch;
}

void CEvent::RemoveWatch(CWatch* watch) {
    std::lock_guard<std::mutex> guard(lock);
    for (CWatch** link = &watches; *link != nullptr; link = &(*link)->next) {
        if (*link == watch) {
            *link = watch->next;
            return;
        }
    }
}

// When both events are signalled, the wake-up of `a` is taken and that of `b` stays pending,
// because the test stops at the first success.
int CEvent::WaitEither(CEvent* a, CEvent* b) {
    if (a == b)
        return a->Wait(-1);
    CWatcher watcher;
    CWatch watchA{&watcher, nullptr};
    CWatch watchB{&watcher, nullptr};
    // Watching before looking: a Signal after the look still wakes the wait.
    a->AddWatch(&watchA);
    b->AddWatch(&watchB);
    // A wake-up that another waiter took first sends this one back to wait.
    while (!a->TryConsume() && !b->TryConsume()) {
        std::unique_lock<std::mutex> guard(watcher.lock);
        watcher.woken.wait(guard, [&watcher] { return watcher.signalled; });
        // Cleared before the events are looked at again, so a Signal that comes after this sets it
        // anew and the next wait returns at once.
        watcher.signalled = false;
    }
    // Both watches must be unlinked before the stack objects go. RemoveWatch needs the event's
    // lock, so it also waits out a Signal that is still walking the list.
    a->RemoveWatch(&watchA);
    b->RemoveWatch(&watchB);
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

// Does not take the signal's lock: a waiter holding it would keep Set out for ever. isSet is left
// as it is.
int CSignal::Wait(int32_t timeoutMs) {
    return event.Wait(timeoutMs);
}

int64_t CurrentThreadId() {
    static std::atomic<int64_t> next{1};
    // Numbered from 1 at a thread's first call, so no identifier equals the -1 of a CThread
    // without a thread.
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
    // Held until the new thread has signalled, so Entry must not take this lock before that.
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
        // The handle is taken out under the lock but joined without it, so a thread that is
        // finishing can still call RequestStop.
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

uint32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query counts as one core.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

}  // namespace quon
