#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "app/playback_controller.h"
#include "display/display_surface.h"
#include "pipeline/decode_thread.h"
#include "pipeline/renderer.h"
#include "support/fixtures.h"
#include "support/recording_presenter.h"

namespace {

using namespace std::chrono_literals;
using quon::CPlaybackController;

class FrozenClock : public quon::IReferenceClock {
public:
    int64_t GetTime() override { return 0; }
};

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

struct Clip {
    const char* name;
    const char* args;
    quon::SourceKind source;
};

// One second at 25 pictures a second, 176x144, one clip per source.
const Clip kClips[] = {
    {"controller-mpeg1.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg1video -bf 2 -f mpeg",
     quon::kMpeg1Source},
    {"controller-theora.ogg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v libtheora",
     quon::kTheoraSource},
    {"controller-mpeg4.mp4", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg4", quon::kFFmpegSource},
};

void PrintTo(const Clip& c, std::ostream* os) {
    *os << c.name;
}

std::string ClipPath(const Clip& clip) {
    return kelvra_test::FfmpegFixture(clip.name, clip.args);
}

class ControllerTest : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override { ASSERT_TRUE(display.Initialize(&presenter)); }

    quon::CDisplaySurface display;
    kelvra_test::RecordingPresenter presenter;
};

TEST_P(ControllerTest, OpenPlaysToTheEndAndCloseTearsDown) {
    CPlaybackController controller(&display);
    const std::string path = ClipPath(GetParam());
    ASSERT_TRUE(controller.Open(path));
    EXPECT_TRUE(controller.IsOpen());
    EXPECT_EQ(controller.SelectedSource(), GetParam().source);
    EXPECT_EQ(controller.fileName, path);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(controller.GetPictureSize(&width, &height));
    EXPECT_EQ(width, 176u);
    EXPECT_EQ(height, 144u);
    // Between Open and Start no pipeline thread runs.
    EXPECT_EQ(controller.renderer->handle, nullptr);
    EXPECT_EQ(controller.decodeThread->handle, nullptr);

    controller.Start();
    ASSERT_TRUE(Eventually([&] { return controller.HasDecodingEnded(); }));
    // The count itself is checked against ffmpeg by the bench tests.
    ASSERT_TRUE(Eventually([&] { return presenter.FramesWritten() >= 20; }));
    EXPECT_FALSE(controller.GetStreamError(nullptr));

    controller.Close();
    EXPECT_FALSE(controller.IsOpen());
    EXPECT_EQ(controller.renderer, nullptr);
    EXPECT_EQ(controller.decodeThread, nullptr);
    EXPECT_EQ(controller.stream, nullptr);
    EXPECT_TRUE(controller.fileName.empty());
    controller.Close();  // twice: nothing more happens
    EXPECT_FALSE(controller.IsOpen());
}

// A second file while the first plays: the first pipeline goes completely
// (the sanitizer build checks that nothing of it is touched afterwards).
TEST_P(ControllerTest, OpenWhilePlayingReplacesThePipeline) {
    CPlaybackController controller(&display);
    const std::string path = ClipPath(GetParam());
    ASSERT_TRUE(controller.Open(path));
    controller.Start();
    ASSERT_TRUE(Eventually([&] { return presenter.FramesWritten() >= 1; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(controller.Open(path));
        controller.Start();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(Eventually([&] { return controller.HasDecodingEnded(); }));
}

// With a clock that never moves, every frame after the first stays queued,
// the pool runs dry and the decode thread blocks in Acquire. Close must not
// wait for a frame that never comes due.
TEST_P(ControllerTest, CloseWhileTheDecodeThreadWaitsForAFrame) {
    FrozenClock frozen;
    CPlaybackController controller(&display);
    controller.timekeeper.clock = &frozen;
    ASSERT_TRUE(controller.Open(ClipPath(GetParam())));
    controller.Start();
    quon::CFramePool* pool = controller.renderer->GetFramePool();
    ASSERT_TRUE(Eventually([&] {
        quon::CScopedLock guard(&pool->lock);
        if (pool->frames.empty())
            return false;
        for (quon::CVideoFrame* frame : pool->frames)
            if (frame->useCount == 0)
                return false;
        return true;
    }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(controller.HasDecodingEnded());

    auto closing = std::async(std::launch::async, [&] { controller.Close(); });
    if (closing.wait_for(10s) != std::future_status::ready) {
        // The blocked Close cannot be undone; end here rather than hang.
        std::fprintf(stderr, "Close waited for the blocked source\n");
        std::_Exit(1);
    }
    EXPECT_FALSE(controller.IsOpen());
}

// A seek from the window's thread while paused: the target is shown (at its
// own time) and the player stays paused; each source, a real file.
TEST_P(ControllerTest, PausedSeekShowsTheTargetAndStaysPaused) {
    CPlaybackController controller(&display);
    ASSERT_TRUE(controller.Open(ClipPath(GetParam())));
    controller.Start();
    controller.SetPaused(true);
    ASSERT_TRUE(Eventually([&] { return controller.FramesShown() >= 1; }));
    for (int64_t picture : {17, 3, 24}) {
        quon::CSeekTarget target;
        target.byPicture = true;
        target.picture = picture;
        ASSERT_TRUE(controller.Seek(target)) << picture;
        const int64_t time = picture * 400'000;  // 25 a second
        ASSERT_TRUE(Eventually([&] { return controller.LastShownTime() == time; })) << picture;
        EXPECT_TRUE(controller.IsPaused());
        EXPECT_EQ(controller.timekeeper.GetStreamTime(), time);
    }
    controller.Close();
}

TEST_P(ControllerTest, RenderFlagOffShowsOnlyMpeg1) {
    CPlaybackController controller(&display);
    ASSERT_TRUE(controller.Open(ClipPath(GetParam()), /*renderFrames=*/false));
    controller.Start();
    ASSERT_TRUE(Eventually([&] { return controller.HasDecodingEnded(); }));
    if (GetParam().source == quon::kMpeg1Source) {
        // Its decoder has no such flag and always presents.
        EXPECT_TRUE(Eventually([&] { return presenter.FramesWritten() >= 20; }));
    } else {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(presenter.FramesWritten(), 0);
    }
    controller.Close();
}

INSTANTIATE_TEST_SUITE_P(Sources, ControllerTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(quon::SourceName(info.param.source)); });

TEST(Controller, FailedOpenLeavesNothingOpen) {
    quon::CDisplaySurface display;
    CPlaybackController controller(&display);
    // Random bytes: even FFmpeg finds no video in them (it does in plain text).
    const std::string noise = kelvra_test::MakeFixture(
        "controller-noise.bin",
        "LC_ALL=C awk 'BEGIN{srand(7); for(i=0;i<65536;i++) printf \"%c\", int(rand()*256)}' > \"$OUT\"");
    for (const std::string& path : {std::string("/nonexistent/clip.mpg"), noise}) {
        EXPECT_FALSE(controller.Open(path)) << path;
        EXPECT_FALSE(controller.IsOpen());
        EXPECT_EQ(controller.renderer, nullptr);
        EXPECT_EQ(controller.decodeThread, nullptr);
        EXPECT_EQ(controller.stream, nullptr);
        controller.Start();  // starts nothing
        uint32_t width = 0, height = 0;
        EXPECT_FALSE(controller.GetPictureSize(&width, &height));
        EXPECT_FALSE(controller.HasDecodingEnded());
    }
}

TEST(Controller, FailedOpenClosesWhatPlayedBefore) {
    quon::CDisplaySurface display;
    CPlaybackController controller(&display);
    ASSERT_TRUE(controller.Open(ClipPath(kClips[2])));
    controller.Start();
    EXPECT_FALSE(controller.Open("/nonexistent/clip.mpg"));
    EXPECT_FALSE(controller.IsOpen());
    EXPECT_EQ(controller.renderer, nullptr);
}

}  // namespace
