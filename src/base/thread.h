// Worker threads with a start handshake and a cooperative stop request,
// wake-up signals and scoped locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quon {

// A re-entrant lock; stands in for a critical section.
using CCriticalSection = std::recursive_mutex;

// Holds a lock for the length of a block, also when an exception leaves it.
class CScopedLock {
public:
    explicit CScopedLock(CCriticalSection* section) : section(section) { section->lock(); }
    ~CScopedLock() { section->unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCriticalSection* section;
};

// Result codes of the waits.
enum WaitResult : int { kWaitSignalled = 0, kWaitTimedOut = 1, kWaitFailed = 2 };

// The auto-reset event of a CSignal: a wake-up stays pending until one wait
// consumes it. Each event has a mutex and condition variable of its own, so a
// Set wakes only the waiters of that event, and none has static storage (the
// exit handlers of a process that a library ends with exit() would otherwise
// destroy one that a thread still waits on).
class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Signal();
    void Clear();
    // Waits up to timeoutMs (-1: for ever); consumes the wake-up.
    int Wait(int32_t timeoutMs);
    // Waits until either event is signalled and consumes that one's wake-up.
    static int WaitEither(CEvent* a, CEvent* b);

private:
    // A wait on two events: both wake it. It lives on the waiter's stack and
    // is linked into each event's list for the length of the wait.
    struct CWatcher {
        std::mutex lock;
        std::condition_variable woken;
        bool signalled = false;
    };
    struct CWatch {
        CWatcher* watcher;
        CWatch* next;
    };
    // Takes the wake-up if there is one.
    bool TryConsume();
    void AddWatch(CWatch* watch);
    void RemoveWatch(CWatch* watch);

    // Lock order: an event's lock before a watcher's.
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
    CWatch* watches = nullptr;
};

class CSignal {
public:
    CSignal();
    ~CSignal();
    CSignal(const CSignal&) = delete;
    CSignal& operator=(const CSignal&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    int Wait(int32_t timeoutMs);

    CEvent event;
    bool isSet;
    CCriticalSection lock;
};

class CThread {
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // -1 when no thread could be created, else the result of the wait for the
    // started signal (0 = running).
    int Start();
    void RequestStop();
    // 0: no thread, or it ended; 1: the join failed; 2: called from the thread itself.
    int StopAndWait();
    bool KeepRunning();
    // Waits until a stop is requested or `other` fires; the caller polls the stop after.
    int WaitForStopOr(CSignal* other);

protected:
    // The thread body. The started signal is already set when it begins (the
    // entry sets it, so Start returns whatever Run does); the base version
    // sets it once more and returns.
    virtual void Run();

public:
    std::thread* handle;
    int64_t threadId;  // -1 when there is none
    CCriticalSection lock;
    CSignal stopSignal;
    CSignal startedSignal;

private:
    static void Entry(CThread* self);
};

// A small identifier for the calling thread, comparable with CThread::threadId.
int64_t CurrentThreadId();

// The cores this process may run on (its affinity mask), at least 1.
uint32_t UsableCores();

}  // namespace quon
