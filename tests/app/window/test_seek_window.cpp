// Seeking in the window, on Qt's offscreen platform: the keys' targets,
// paused and playing, held keys, the end of the stream, and the seek bar.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QSignalSpy>

#ifdef KELVRA_HAVE_QTEST
#include <QTest>
#endif

#include "app/playback_controller.h"
#include "app/window/commands.h"
#include "app/window/key_map.h"
#include "app/window/main_window.h"
#include "app/window/seek_bar.h"
#include "app/window/video_widget.h"
#include "app/window/window_test_support.h"
#include "pipeline/decode_thread.h"

namespace {

using kelvra_window_test::Fixture;
using kelvra_window_test::Utf8;
using kelvra_window_test::WaitUntil;
using quon::CMainWindow;

constexpr int64_t kSecond = 10000000;
constexpr int64_t kPicture = 400000;  // 25 pictures a second
// LongFixture: 8 s, pictures 0 to 199.
constexpr int64_t kLastPicture = 199 * kPicture;

// The picture a seek to `time` shows: the last one not after it.
int64_t PictureAt(int64_t time) {
    return std::clamp<int64_t>(time / kPicture * kPicture, 0, kLastPicture);
}

// The command's first key, typed as a keyboard does when QtTest is there.
void Press(CMainWindow& window, int command) {
#ifdef KELVRA_HAVE_QTEST
    const QKeySequence key = quon::KeysOfCommand(command).value(0);
    QTest::keyClick(&window, key[0].key(), key[0].keyboardModifiers());
#else
    window.ExecuteCommand(command);
#endif
}

// Shown and no longer seeking: where a seek has settled.
bool SettledAt(CMainWindow& window, int64_t time) {
    quon::CPlaybackController* controller = window.Controller();
    return !controller->IsSeeking() && controller->LastShownTime() == time && window.Position() == time;
}

class SeekWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
#ifdef KELVRA_HAVE_QTEST
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
#endif
    }

    // Opens the 8-second fixture, its duration known, paused on `at`.
    void OpenPausedAt(int64_t at) {
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(kelvra_window_test::LongFixture().path)));
        int64_t duration = 0;
        ASSERT_TRUE(WaitUntil([&] { return controller()->GetDuration(&duration); }, 30000));
        EXPECT_EQ(duration, 8 * kSecond);
        window.ExecuteCommand(quon::kCommandTogglePause);
        ASSERT_TRUE(window.IsPaused());
        SeekAndSettle(at);
    }

    // Seeks to `time` and waits until that seek's own target is shown. The
    // picture on screen may already be the one at `time` (a seek to where it
    // is): its time alone does not say that the new one was shown, and a
    // count taken before that would count it with the next seek.
    void SeekAndSettle(int64_t time) {
        const uint64_t shown = controller()->FramesShown();
        const uint64_t seeks = controller()->decodeThread->SeeksDone();
        ASSERT_TRUE(window.SeekTo(time));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return controller()->decodeThread->SeeksDone() > seeks &&
                       controller()->FramesShown() > shown && SettledAt(window, PictureAt(time));
            },
            30000))
            << controller()->LastShownTime();
    }

    // Nothing more is shown for a while: a paused player holds its picture.
    void ExpectHeld() {
        const uint64_t shown = controller()->FramesShown();
        const uint64_t seeks = controller()->decodeThread->SeeksDone();
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(controller()->FramesShown(), shown) << "pictures shown while paused";
        EXPECT_EQ(controller()->decodeThread->SeeksDone(), seeks) << "a seek ran after the last";
        EXPECT_TRUE(window.IsPaused());
    }

    quon::CPlaybackController* controller() {
        return window.Controller();
    }

    CMainWindow window;
};

struct KeyCase {
    int command;
    int64_t from;
    int64_t target;  // before PictureAt
};

const KeyCase kKeyCases[] = {
    {quon::kCommandSeekForwardShort, 1 * kSecond, 6 * kSecond},
    {quon::kCommandSeekBackShort, 6 * kSecond, 1 * kSecond},
    {quon::kCommandSeekBackShort, 2 * kSecond, 0},                // before the start: the first
    {quon::kCommandSeekForwardShort, 6 * kSecond, 20 * kSecond},  // past the end: the last
    {quon::kCommandSeekForwardLong, 1 * kSecond, 61 * kSecond},   // likewise
    {quon::kCommandSeekBackLong, 7 * kSecond, 0},
    {quon::kCommandSeekStart, 5 * kSecond, 0},
    {quon::kCommandSeekEnd, 1 * kSecond, kLastPicture},
    {quon::kCommandStepBack, 4 * kSecond, 4 * kSecond - kPicture},  // paused: one picture back
};

TEST_F(SeekWindow, KeysWhilePausedShowTheTargetAndStayPaused) {
    OpenPausedAt(0);
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(std::to_string(c.command) + " from " + std::to_string(c.from));
        ASSERT_NO_FATAL_FAILURE(SeekAndSettle(c.from));
        const uint64_t shown = controller()->FramesShown();
        Press(window, c.command);
        // The target alone is shown.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return SettledAt(window, PictureAt(c.target)) && controller()->FramesShown() == shown + 1;
            },
            30000))
            << controller()->LastShownTime() << ", " << controller()->FramesShown() - shown << " shown";
        ExpectHeld();
        // Held on the last picture, the stream has been shown to its end.
        const char* said = PictureAt(c.target) == kLastPicture ? "終了" : "一時停止";
        EXPECT_NE(window.StatusText().indexOf(Utf8(said)), -1) << window.StatusText().toStdString();
    }
    // End aims at the duration, 8 s; the next key counts from the picture it
    // reached (7.96 s), shown or not yet.
    Press(window, quon::kCommandSeekEnd);
    Press(window, quon::kCommandSeekBackShort);
    EXPECT_TRUE(WaitUntil(
        [&] { return SettledAt(window, 74 * kPicture) || SettledAt(window, 75 * kPicture); }, 30000));
    Press(window, quon::kCommandSeekEnd);
    ASSERT_TRUE(WaitUntil([&] { return SettledAt(window, kLastPicture); }, 30000));
    Press(window, quon::kCommandSeekBackShort);
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, 74 * kPicture); }, 30000))
        << controller()->LastShownTime();
    // "," steps back picture by picture, each from the last one's target.
    ASSERT_NO_FATAL_FAILURE(SeekAndSettle(10 * kPicture));
    for (int i = 0; i < 3; ++i)
        Press(window, quon::kCommandStepBack);
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, 7 * kPicture); }, 30000))
        << controller()->LastShownTime();
    ExpectHeld();
}

TEST_F(SeekWindow, KeysWhilePlayingGoOnFromTheTargetAtItsTime) {
    OpenPausedAt(0);
    for (const KeyCase& c : kKeyCases) {
        if (c.command == quon::kCommandStepBack)
            continue;  // playing, "," pauses first (below)
        SCOPED_TRACE(std::to_string(c.command) + " from " + std::to_string(c.from));
        // Paused on `from` (by the controller: at the end space would play again).
        controller()->SetPaused(true);
        ASSERT_NO_FATAL_FAILURE(SeekAndSettle(c.from));
        const uint64_t seeks = controller()->decodeThread->SeeksDone();
        controller()->SetPaused(false);
        QElapsedTimer sincePress;
        sincePress.start();
        Press(window, c.command);
        const bool relative = c.command != quon::kCommandSeekStart && c.command != quon::kCommandSeekEnd;
        // Played on for a moment before the key, it counts from there.
        const int64_t lowest = PictureAt(c.target);
        uint64_t shownAtTarget = 0;
        int64_t reached = -1;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (controller()->IsSeeking() || controller()->decodeThread->SeeksDone() == seeks ||
                    window.Position() != controller()->LastShownTime())
                    return false;
                reached = controller()->LastShownTime();
                shownAtTarget = controller()->FramesShown();
                return true;
            },
            30000));
        const int64_t elapsed = sincePress.elapsed() * 10000;
        EXPECT_GE(reached, lowest);
        EXPECT_LE(reached, std::min(lowest + (relative ? elapsed + 2 * kPicture : elapsed), kLastPicture))
            << "not the target, or played on too fast from it";
        EXPECT_FALSE(window.IsPaused());
        if (PictureAt(c.target) == kLastPicture) {
            EXPECT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
            continue;
        }
        // It goes on at the pictures' pace from the target: no burst of late ones.
        QElapsedTimer playing;
        playing.start();
        WaitUntil([] { return false; }, 400);
        const uint64_t after = controller()->FramesShown() - shownAtTarget;
        EXPECT_GE(after, 3u) << "it did not play on";
        EXPECT_LE(after, uint64_t(playing.elapsed() / 40 + 4))
            << after << " in " << playing.elapsed() << " ms";
        EXPECT_LE(controller()->LastShownTime(), reached + (playing.elapsed() + 200) * 10000);
    }
    // Playing, "," pauses, as "." does; the next goes one picture back.
    if (window.HasEnded())
        window.ExecuteCommand(quon::kCommandTogglePause);  // plays again
    ASSERT_TRUE(WaitUntil([&] { return controller()->LastShownTime() >= 3 * kPicture; }, 30000));
    Press(window, quon::kCommandStepBack);
    EXPECT_TRUE(window.IsPaused());
    uint64_t last = controller()->FramesShown();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (controller()->FramesShown() != last) {
                last = controller()->FramesShown();
                still.restart();
            }
            return still.elapsed() >= 300;
        },
        30000));
    const int64_t held = controller()->LastShownTime();
    Press(window, quon::kCommandStepBack);
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, held - kPicture); }, 30000))
        << controller()->LastShownTime();
    ExpectHeld();
}

TEST_F(SeekWindow, HeldKeysCountFromThePendingTargetAndDoNotPileUp) {
    OpenPausedAt(190 * kPicture);
    const uint64_t seeks = controller()->decodeThread->SeeksDone();
    const uint64_t shown = controller()->FramesShown();
    // As a held key repeats: no events between, so the first target is not
    // shown yet when the next comes; each counts from the one before.
    window.ExecuteCommand(quon::kCommandSeekBackShort);
    EXPECT_EQ(window.Position(), 65 * kPicture);
    window.ExecuteCommand(quon::kCommandSeekBackShort);
    EXPECT_EQ(window.Position(), 0);
    window.ExecuteCommand(quon::kCommandSeekForwardShort);
    EXPECT_EQ(window.Position(), 5 * kSecond);
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, 5 * kSecond); }, 30000))
        << controller()->LastShownTime();
    // A request not yet taken was replaced: at most the three ran, and each
    // showed its target alone.
    EXPECT_LE(controller()->decodeThread->SeeksDone() - seeks, 3u);
    EXPECT_GE(controller()->decodeThread->SeeksDone() - seeks, 1u);
    EXPECT_LE(controller()->FramesShown() - shown, controller()->decodeThread->SeeksDone() - seeks);
    ExpectHeld();
}

TEST_F(SeekWindow, AtTheEndOnlyTheWayBackIsOpen) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();  // 15 pictures
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
    const QString status = window.StatusText();
    const uint64_t shown = controller()->FramesShown();
    // Nothing further on: nothing visible, nothing said.
    for (const int command : {int(quon::kCommandSeekForwardShort), int(quon::kCommandSeekForwardLong),
                              int(quon::kCommandSeekEnd), int(quon::kCommandStepFrame)}) {
        SCOPED_TRACE(command);
        Press(window, command);
        WaitUntil([] { return false; }, 200);
        EXPECT_TRUE(window.HasEnded());
        EXPECT_FALSE(window.IsPaused());
        EXPECT_EQ(controller()->FramesShown(), shown);
        EXPECT_EQ(window.StatusText(), status);
        EXPECT_FALSE(window.VideoArea()->PictureRect().isEmpty()) << "the last picture went";
    }
    EXPECT_EQ(controller()->decodeThread->SeeksDone(), 0u);
    // Back from the end, playing: it plays to the end again from there.
    Press(window, quon::kCommandSeekBackShort);
    EXPECT_FALSE(window.HasEnded());
    EXPECT_EQ(window.StatusText().indexOf(Utf8("終了")), -1) << window.StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
    EXPECT_EQ(controller()->FramesShown(), shown + 15) << "not played from its start";
    EXPECT_FALSE(window.IsPaused());
    // "," at the end goes one picture back, paused.
    Press(window, quon::kCommandStepBack);
    EXPECT_TRUE(window.IsPaused());
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, 13 * kPicture); }, 30000))
        << controller()->LastShownTime();
    ExpectHeld();
    // Stepped to the end while paused, Left shows its target and stays paused.
    ASSERT_TRUE(WaitUntil(
        [&] {
            window.ExecuteCommand(quon::kCommandStepFrame);
            return window.HasEnded();
        },
        30000));
    Press(window, quon::kCommandSeekBackShort);
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, 0); }, 30000)) << controller()->LastShownTime();
    EXPECT_FALSE(window.HasEnded());
    ExpectHeld();
}

TEST_F(SeekWindow, TimeMeasurementSeeksNothing) {
    window.ExecuteCommand(quon::kCommandToggleRender);
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(kelvra_window_test::LongFixture().path)));
    EXPECT_FALSE(window.CanSeekNow());
    Press(window, quon::kCommandSeekForwardShort);
    EXPECT_FALSE(window.SeekTo(kSecond));
    EXPECT_FALSE(window.SeekBar()->IsUsable());
    EXPECT_EQ(controller()->decodeThread->SeeksDone(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
    EXPECT_NE(controller()->GetTimingLine().find("kelvra : "), std::string::npos);
}

#ifdef KELVRA_HAVE_QTEST
// The bar alone: what it says, and what a click and a drag ask for.
TEST(SeekBar, SaysWhatIsKnownAndTakesClicksOnceTheDurationIs) {
    quon::CSeekBar bar;
    bar.resize(400, bar.sizeHint().height());
    bar.show();
    QSignalSpy asked(&bar, &quon::CSeekBar::seekRequested);
    const QPoint middle(200, bar.height() / 2);
    bar.SetSeekable(true);
    bar.SetPosition(12 * kSecond);
    EXPECT_EQ(bar.TimeText(), "0:12 / --:--");
    EXPECT_FALSE(bar.IsUsable());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, middle);
    EXPECT_EQ(asked.count(), 0) << "a click without a duration went somewhere";
    // The duration comes: usable.
    bar.SetDuration(60 * kSecond);
    EXPECT_EQ(bar.TimeText(), "0:12 / 1:00");
    ASSERT_TRUE(bar.IsUsable());
    const QRect groove = bar.Groove();
    ASSERT_GT(groove.width(), 100);
    EXPECT_LE(groove.right(), bar.width() - bar.fontMetrics().horizontalAdvance("0:12 / 1:00"));
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.XOf(30 * kSecond), middle.y()));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_NEAR(double(asked[0][0].toLongLong()), 30.0 * kSecond, 60.0 * kSecond / groove.width());
    // Before the groove and after it: the start and the end.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(0, middle.y()));
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(groove.right() + 3, middle.y()));
    ASSERT_EQ(asked.count(), 3);
    EXPECT_EQ(asked[1][0].toLongLong(), 0);
    EXPECT_EQ(asked[2][0].toLongLong(), 60 * kSecond);
    // Not seekable (time measurement, a source without seeks): nothing.
    bar.SetSeekable(false);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, middle);
    EXPECT_EQ(asked.count(), 3);
    EXPECT_FALSE(bar.IsUsable());
}

TEST(SeekBar, ADragSeeksAtAThrottledPaceAndWhereItIsLetGo) {
    quon::CSeekBar bar;
    bar.resize(400, bar.sizeHint().height());
    bar.show();
    bar.SetDuration(60 * kSecond);
    bar.SetSeekable(true);
    QSignalSpy asked(&bar, &quon::CSeekBar::seekRequested);
    const int y = bar.height() / 2;
    const QRect groove = bar.Groove();
    QElapsedTimer dragging;
    dragging.start();
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(groove.left() + 10, y));
    ASSERT_EQ(asked.count(), 1) << "the press goes at once";
    EXPECT_TRUE(bar.IsDragging());
    // Forty motions within a few hundred milliseconds.
    for (int i = 1; i <= 40; ++i) {
        QTest::mouseMove(&bar, QPoint(groove.left() + 10 + i * 5, y));
        QTest::qWait(10);
        // The handle follows the pointer, whatever the picture's time says.
        bar.SetPosition(0);
        EXPECT_EQ(bar.Position(), bar.TimeAt(groove.left() + 10 + i * 5));
    }
    const int64_t moved = dragging.elapsed();
    const int release = groove.left() + 250;
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(release, y));
    EXPECT_FALSE(bar.IsDragging());
    // At most one a throttle period while it moved, and the release's last.
    EXPECT_LE(asked.count(), 1 + int(moved / quon::kDragSeekMs) + 2) << moved << " ms";
    EXPECT_GE(asked.count(), 3) << "no seek while dragging";
    EXPECT_EQ(asked.last()[0].toLongLong(), bar.TimeAt(release));
    for (int i = 1; i < asked.count(); ++i)
        EXPECT_GT(asked[i][0].toLongLong(), asked[i - 1][0].toLongLong());
    // The trailing point of a throttle sends nothing after the release.
    const int count = asked.count();
    QTest::qWait(2 * quon::kDragSeekMs);
    EXPECT_EQ(asked.count(), count);
}

TEST_F(SeekWindow, AClickOnTheBarSeeksPausedOrPlaying) {
    OpenPausedAt(0);
    quon::CSeekBar* bar = window.SeekBar();
    ASSERT_TRUE(WaitUntil([&] { return bar->IsUsable(); }, 30000));
    EXPECT_EQ(bar->Duration(), 8 * kSecond);
    const int y = bar->height() / 2;
    // Paused: the picture at the point, still paused; the bar and the status say where.
    const int x = bar->XOf(4 * kSecond + kSecond / 2);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, y));
    const int64_t target = PictureAt(bar->TimeAt(x));
    EXPECT_TRUE(WaitUntil([&] { return SettledAt(window, target); }, 30000)) << controller()->LastShownTime();
    ExpectHeld();
    EXPECT_NE(window.StatusText().indexOf("0:04."), -1) << window.StatusText().toStdString();
    EXPECT_NE(window.StatusText().indexOf(" / 0:08.000"), -1) << window.StatusText().toStdString();
    // The picture's number, not the count of frames shown since the start.
    EXPECT_NE(window.StatusText().indexOf(Utf8("フレーム %1 ").arg(target / kPicture + 1)), -1)
        << window.StatusText().toStdString();
    WaitUntil([] { return false; }, 200);  // the bar follows at the status line's pace
    EXPECT_EQ(bar->Position(), target);
    EXPECT_EQ(bar->TimeText(), "0:04 / 0:08");
    // Playing: from the point on.
    window.ExecuteCommand(quon::kCommandTogglePause);
    const int back = bar->XOf(kSecond);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(back, y));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const int64_t at = controller()->LastShownTime();
            return !controller()->IsSeeking() && at >= PictureAt(bar->TimeAt(back)) && at < 2 * kSecond;
        },
        30000))
        << controller()->LastShownTime();
    EXPECT_FALSE(window.IsPaused());
    const uint64_t shown = controller()->FramesShown();
    WaitUntil([] { return false; }, 300);
    EXPECT_GT(controller()->FramesShown(), shown) << "it did not play on";
}
#endif

}  // namespace
