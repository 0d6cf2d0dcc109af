#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/thread.h"

namespace quon {
namespace {

using namespace std::chrono_literals;

TEST(Signal, WakeUpStaysPendingUntilAWaitConsumesIt) {
    CSignal signal;
    signal.Set();  // a Set before the wait is not lost
    EXPECT_EQ(signal.Wait(0), kWaitSignalled);
    EXPECT_EQ(signal.Wait(10), kWaitTimedOut);  // auto-reset: consumed
    EXPECT_TRUE(signal.IsSet());                // the flag stays until Reset
    signal.Reset();
    EXPECT_FALSE(signal.IsSet());
}

TEST(Signal, ResetClearsAPendingWakeUp) {
    CSignal signal;
    signal.Set();
    signal.Reset();
    EXPECT_EQ(signal.Wait(10), kWaitTimedOut);
}

TEST(Signal, WaitWakesForASetOnAnotherThread) {
    CSignal signal;
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        signal.Set();
    });
    EXPECT_EQ(signal.Wait(-1), kWaitSignalled);
    setter.join();
}

// Counts runs and can be told what to do inside Run.
class CProbeThread : public CThread {
public:
    ~CProbeThread() override { StopAndWait(); }

    std::atomic<int> runs{0};
    std::atomic<int> innerStopResult{-1};
    std::atomic<bool> stopFromInside{false};
    std::atomic<bool> sawStop{false};
    CSignal work;

protected:
    void Run() override {
        ++runs;
        if (stopFromInside)
            innerStopResult = StopAndWait();
        while (KeepRunning())
            WaitForStopOr(&work);
        sawStop = true;
    }
};

TEST(Thread, StopAndWaitOnANeverStartedThreadSetsTheStopAndReturnsZero) {
    CProbeThread thread;
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_FALSE(thread.KeepRunning());
}

TEST(Thread, StartRunsTheBodyAndStopJoinsIt) {
    CProbeThread thread;
    EXPECT_EQ(thread.Start(), 0);
    EXPECT_TRUE(thread.KeepRunning());
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_TRUE(thread.sawStop);
    EXPECT_EQ(thread.handle, nullptr);
    EXPECT_EQ(thread.threadId, -1);
}

TEST(Thread, StopRequestStaysVisibleAfterItsWakeUpWasConsumed) {
    CProbeThread thread;
    thread.RequestStop();
    EXPECT_EQ(thread.stopSignal.Wait(0), kWaitSignalled);  // consumes the wake-up
    EXPECT_FALSE(thread.KeepRunning());
    EXPECT_FALSE(thread.KeepRunning());
    ASSERT_EQ(thread.Start(), 0);  // the next Start clears the request
    EXPECT_TRUE(thread.KeepRunning());
    thread.StopAndWait();
}

TEST(Thread, StartOnARunningThreadJoinsTheOldOneFirst) {
    CProbeThread thread;
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(thread.Start(), 0);  // would hang or leak if the old run were not stopped
    EXPECT_TRUE(thread.KeepRunning());
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_EQ(thread.runs, 2);  // each run's body ran, and the first was joined
}

TEST(Thread, StopAndWaitFromInsideRunReturnsTwoAndALaterStopStillJoins) {
    CProbeThread thread;
    thread.stopFromInside = true;
    ASSERT_EQ(thread.Start(), 0);
    // The body saw its own stop and ends; the handle is still recorded.
    for (int i = 0; i < 200 && !thread.sawStop; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(thread.innerStopResult, 2);
    EXPECT_NE(thread.handle, nullptr);
    EXPECT_EQ(thread.StopAndWait(), 0);
    EXPECT_EQ(thread.handle, nullptr);
}

TEST(Thread, WaitForStopOrWakesForEitherSignal) {
    struct Case {
        const char* name;
        bool stop;
    };
    for (Case c : {Case{"other signal", false}, Case{"stop", true}}) {
        SCOPED_TRACE(c.name);
        CThread owner;  // only its signals are used
        CSignal other;
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = owner.WaitForStopOr(&other); });
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(result, -1);  // still waiting
        if (c.stop)
            owner.RequestStop();
        else
            other.Set();
        waiter.join();
        EXPECT_EQ(result, kWaitSignalled);
        EXPECT_EQ(owner.KeepRunning(), !c.stop);
    }
}

TEST(Thread, WaitForStopOrConsumesOnlyTheSignalThatFired) {
    CThread owner;
    CSignal other;
    other.Set();
    owner.RequestStop();
    EXPECT_EQ(owner.WaitForStopOr(&other), kWaitSignalled);
    EXPECT_EQ(owner.WaitForStopOr(&other), kWaitSignalled);  // the second wake-up was kept
}

// One signal waited on by a plain wait and by a wait on two signals at once:
// every wake-up is taken by exactly one of them, none is lost on the way.
TEST(Thread, EachWakeUpOfASharedSignalReachesExactlyOneWaiter) {
    constexpr int kWakeUps = 2000;
    CThread owner;  // its stop signal ends the two-signal waiter
    CSignal shared;
    CSignal done;
    std::atomic<int> plainTook{0};
    std::atomic<int> eitherTook{0};
    std::atomic<int> taken{0};
    std::thread plain([&] {
        for (;;) {
            if (shared.Wait(-1) != kWaitSignalled || done.IsSet())
                return;
            ++plainTook;
            ++taken;
        }
    });
    std::thread either([&] {
        for (;;) {
            owner.WaitForStopOr(&shared);
            if (!owner.KeepRunning())
                return;
            ++eitherTook;
            ++taken;
        }
    });
    for (int i = 0; i < kWakeUps; ++i) {
        shared.Set();
        // A Set while one is pending would merge with it: wait until it is taken.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (taken.load() <= i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(taken.load(), i + 1) << "wake-up " << i << " was lost";
    }
    owner.RequestStop();
    either.join();
    done.Set();
    shared.Set();
    plain.join();
    EXPECT_EQ(plainTook + eitherTook, kWakeUps);
    EXPECT_GT(eitherTook, 0);
}

TEST(ScopedLock, IsReentrantAndReleasedOnException) {
    CCriticalSection section;
    try {
        CScopedLock outer(&section);
        CScopedLock inner(&section);
        throw 1;
    } catch (int) {
    }
    std::atomic<bool> taken{false};
    std::thread other([&] {
        CScopedLock guard(&section);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace quon
