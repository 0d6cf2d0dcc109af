#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/md5.h"
#include "base/timekeeper.h"

namespace quon {
namespace {

class CFixedClock : public IReferenceClock {
public:
    int64_t GetTime() override { return now; }
    int64_t now = 0;
};

TEST(ReferenceClock, CountsMillisecondsInHundredNanosecondUnits) {
    CBasicReferenceClock clock;
    uint32_t before = MillisecondCounter();
    int64_t time = clock.GetTime();
    uint32_t after = MillisecondCounter();
    EXPECT_EQ(time % 10000, 0);
    EXPECT_GE(static_cast<uint32_t>(time / 10000), before);
    EXPECT_LE(static_cast<uint32_t>(time / 10000), after);
}

TEST(Timekeeper, StreamTimeIsClockTimeMinusStartTime) {
    CTimekeeper keeper;
    CFixedClock fixed;
    keeper.clock = &fixed;
    fixed.now = 12340000;
    keeper.ResetTimeBase();
    EXPECT_EQ(keeper.startTime, 12340000);
    EXPECT_EQ(keeper.GetStreamTime(), 0);
    fixed.now += 340000;  // 34 ms later: a frame stamped 333,333 is due
    EXPECT_GE(keeper.GetStreamTime(), 333333);
    fixed.now -= 10000;  // 33 ms: not yet
    EXPECT_LT(keeper.GetStreamTime(), 333333);
}

TEST(Timekeeper, PauseHoldsStreamTimeAndResumeGoesOnFromThere) {
    CTimekeeper keeper;
    CFixedClock fixed;
    keeper.clock = &fixed;
    fixed.now = 1000000;
    keeper.ResetTimeBase();
    fixed.now += 400000;  // 40 ms played
    keeper.Pause();
    keeper.Pause();  // a second pause changes nothing
    EXPECT_TRUE(keeper.IsPaused());
    fixed.now += 20000000;  // 2 s paused: stream time stands
    EXPECT_EQ(keeper.GetStreamTime(), 400000);
    EXPECT_EQ(keeper.GetPausedDuration(), 20000000);
    // A frame step moves it forward, never back.
    keeper.AdvancePausedTime(800000);
    keeper.AdvancePausedTime(600000);
    EXPECT_EQ(keeper.GetStreamTime(), 800000);
    keeper.Resume();
    EXPECT_FALSE(keeper.IsPaused());
    EXPECT_EQ(keeper.GetStreamTime(), 800000);  // no jump by the 2 s of the pause
    fixed.now += 100000;
    EXPECT_EQ(keeper.GetStreamTime(), 900000);
    EXPECT_EQ(keeper.GetPausedDuration(), 20000000);
    // Not paused: a step does nothing.
    keeper.AdvancePausedTime(5000000);
    EXPECT_EQ(keeper.GetStreamTime(), 900000);
    // A new time base ends any pause and forgets the time spent in it.
    keeper.Pause();
    keeper.ResetTimeBase();
    EXPECT_FALSE(keeper.IsPaused());
    EXPECT_EQ(keeper.GetStreamTime(), 0);
    EXPECT_EQ(keeper.GetPausedDuration(), 0);
}

TEST(Timekeeper, RealClockStartsNearZeroAfterReset) {
    CTimekeeper keeper;
    EXPECT_EQ(keeper.clock, &keeper.ownClock);
    EXPECT_EQ(keeper.startTime, 0);
    keeper.ResetTimeBase();
    EXPECT_LE(keeper.GetStreamTime(), 10000);  // within one clock step
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(keeper.GetStreamTime(), 190000);
}

TEST(Md5, MatchesKnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        CMd5 whole;
        whole.Update(c.input.data(), c.input.size());
        EXPECT_EQ(whole.FinalHex(), c.digest);
        CMd5 pieces;  // odd-sized pieces cross the 64-byte blocks
        for (size_t at = 0; at < c.input.size(); at += 37)
            pieces.Update(c.input.data() + at, std::min<size_t>(37, c.input.size() - at));
        EXPECT_EQ(pieces.FinalHex(), c.digest);
    }
}

}  // namespace
}  // namespace quon
