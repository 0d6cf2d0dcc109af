// A seek through the decode thread and the renderer: taken between two
// steps from another thread, the queued frames dropped, the target shown
// first and the clock re-based to its time, paused or playing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/timekeeper.h"
#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "pipeline/decode_thread.h"
#include "pipeline/renderer.h"
#include "stream/stream.h"

namespace {

using namespace std::chrono_literals;

constexpr quon::CFrameRate kRate{25, 1};
constexpr int64_t kPictures = 300;

class FrozenClock : public quon::IReferenceClock {
public:
    int64_t GetTime() override { return now.load(); }
    std::atomic<int64_t> now{1'000'000'000};
};

// Picture n at n / 25 s, its number in the first luma sample; a seek goes
// straight to the target and delivers it.
struct CountingSource : quon::IFrameSource {
    explicit CountingSource(quon::IVideoDownstream* downstream) : downstream(downstream) {
        quon::CFramePool* pool = downstream->GetFramePool();
        pool->Configure({5, 16, 16}, nullptr);
        pool->AllocateFrames();
    }
    bool DecodeStep() override {
        if (next >= kPictures)
            return false;
        quon::CVideoFrame* frame = nullptr;
        if (downstream->GetFramePool()->Acquire(&frame)) {
            frame->y[0] = static_cast<uint8_t>(next);
            frame->time = quon::PictureTime(next, kRate);
            downstream->DeliverFrame(frame);
        }
        ++next;
        return true;
    }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        *width = *height = 16;
        return true;
    }
    bool GetFrameRate(quon::CFrameRate* rate) override {
        *rate = kRate;
        return true;
    }
    bool CanSeek() override { return true; }
    bool Seek(const quon::CSeekTarget& target, quon::CSeekResult* result) override {
        next = target.byPicture ? target.picture : target.time * 25 / 10'000'000;
        next = std::min(std::max<int64_t>(next, 0), kPictures - 1);
        result->picture = next;
        result->time = quon::PictureTime(next, kRate);
        return DecodeStep();
    }

    quon::IVideoDownstream* downstream;
    std::atomic<int64_t> next{0};
};

// Notes the time of every frame shown.
class NotingRenderer : public quon::CVideoRenderer {
public:
    explicit NotingRenderer(quon::CTimekeeper* timekeeper) : CVideoRenderer(nullptr, timekeeper) {}
    ~NotingRenderer() override { StopPresenting(); }
    bool DrawFrame(quon::CVideoFrame* frame) override {
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(frame->time);
        return true;
    }
    std::vector<int64_t> Shown() {
        std::lock_guard<std::mutex> guard(lock);
        return shown;
    }

    std::mutex lock;
    std::vector<int64_t> shown;
};

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class SeekTest : public ::testing::Test {
protected:
    void SetUp() override {
        timekeeper.clock = &clock;
        std::vector<quon::CSourceAttempt> attempts{
            {quon::kMpeg1Source,
             [this](const quon::CSourceContext& context) -> std::unique_ptr<quon::IFrameSource> {
                 auto made = std::make_unique<CountingSource>(context.downstream);
                 source = made.get();
                 return made;
             }}};
        thread = std::make_unique<quon::CVideoDecodeThread>(&renderer, &stream, &timekeeper, "clip",
                                                            std::move(attempts));
        ASSERT_TRUE(thread->SelectSource());
        timekeeper.ResetTimeBase();
        renderer.StartPresenting();
        thread->StartDecoding();
    }
    void TearDown() override {
        thread->RequestStop();
        renderer.GetFramePool()->Close();
        thread->ReleaseSources();
        renderer.StopPresenting();
    }
    bool Shows(int64_t picture) {
        return WaitFor([&] {
            const std::vector<int64_t> shown = renderer.Shown();
            return !shown.empty() && shown.back() == quon::PictureTime(picture, kRate);
        });
    }

    FrozenClock clock;
    quon::CTimekeeper timekeeper;
    NotingRenderer renderer{&timekeeper};
    quon::CMemoryStream stream{std::vector<uint8_t>(16, 0)};
    std::unique_ptr<quon::CVideoDecodeThread> thread;
    CountingSource* source = nullptr;
};

TEST_F(SeekTest, PausedSeekShowsTheTargetAndStaysPaused) {
    timekeeper.Pause();
    ASSERT_TRUE(Shows(0));
    // The pool is full of frames waiting for their time: the decoder waits.
    ASSERT_TRUE(WaitFor([&] { return source->next.load() >= 4; }));
    quon::CSeekTarget target;
    target.byPicture = true;
    target.picture = 200;
    ASSERT_TRUE(thread->RequestSeek(target));
    ASSERT_TRUE(Shows(200));
    EXPECT_TRUE(timekeeper.IsPaused());
    EXPECT_EQ(timekeeper.GetStreamTime(), quon::PictureTime(200, kRate));
    std::this_thread::sleep_for(100ms);
    // Nothing after it while paused, and nothing of the old place once it was shown.
    const std::vector<int64_t> shown = renderer.Shown();
    EXPECT_EQ(shown.back(), quon::PictureTime(200, kRate));
    for (int64_t time : shown)
        EXPECT_TRUE(time == 0 || time == quon::PictureTime(200, kRate)) << time;
    quon::CSeekResult result;
    ASSERT_TRUE(thread->GetSeekResult(&result));
    EXPECT_EQ(result.picture, 200);
    // Back, by time: 1.0 s is picture 25.
    target.byPicture = false;
    target.time = 10'000'000;
    ASSERT_TRUE(thread->RequestSeek(target));
    ASSERT_TRUE(Shows(25));
    EXPECT_EQ(timekeeper.GetStreamTime(), quon::PictureTime(25, kRate));
}

TEST_F(SeekTest, PlayingSeekGoesOnAtTheTargetsTimeWithoutABurst) {
    ASSERT_TRUE(Shows(0));
    quon::CSeekTarget target;
    target.byPicture = true;
    target.picture = 100;
    ASSERT_TRUE(thread->RequestSeek(target));
    ASSERT_TRUE(Shows(100));
    // The clock stands (frozen): pictures after the target wait for their times.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(renderer.Shown().back(), quon::PictureTime(100, kRate));
    clock.now += quon::PictureTime(1, kRate);
    ASSERT_TRUE(Shows(101));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(renderer.Shown().back(), quon::PictureTime(101, kRate));
    // The timing line leaves the seek's jump out: the clock ran 40 ms.
    EXPECT_EQ(timekeeper.GetStreamTime() - timekeeper.GetSeekOffset(), quon::PictureTime(1, kRate));
}

TEST_F(SeekTest, SeekAfterTheEndStartsTheLoopAgain) {
    clock.now += quon::PictureTime(kPictures + 10, kRate);
    ASSERT_TRUE(thread->WaitUntilFinished(5000));
    ASSERT_TRUE(Shows(kPictures - 1));
    quon::CSeekTarget target;
    target.byPicture = true;
    target.picture = 10;
    ASSERT_TRUE(thread->RequestSeek(target));
    ASSERT_TRUE(Shows(10));
    // And it plays on to the end once more.
    clock.now += quon::PictureTime(kPictures, kRate);
    ASSERT_TRUE(Shows(kPictures - 1));
}

}  // namespace
