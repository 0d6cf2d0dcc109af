// What the window adds for a player's user, on Qt's offscreen platform: the
// playback keys, pause and frame step, fit to the screen, the title, the
// status line and the messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWindow>

#ifdef KELVRA_HAVE_QTEST
#include <QTest>
#endif

#include "app/playback_controller.h"
#include "app/window/commands.h"
#include "app/window/key_map.h"
#include "app/window/main_window.h"
#include "app/window/player_texts.h"
#include "app/window/qt_start.h"
#include "app/window/video_widget.h"
#include "app/window/window_test_support.h"
#include "support/fixtures.h"

namespace {

using kelvra_window_test::Fixture;
using kelvra_window_test::Utf8;
using kelvra_window_test::WaitUntil;
using quon::CMainWindow;

// Every row runs in a window of its own, checks that the key table names the key for the command,
// and then sends the real key press. A binding that is listed but not wired fails at the click;
// one that is wired but not listed fails at the table check. A new key needs a row here.
TEST(PlayerWindow, KeysRunTheirCommands) {
#ifndef KELVRA_HAVE_QTEST
    GTEST_SKIP() << "QtTest is not available";
#else
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int command;
    };
    const Case cases[] = {
        {Qt::Key_O, Qt::ControlModifier, quon::kCommandOpen},
        {Qt::Key_Q, Qt::ControlModifier, quon::kCommandQuit},
        {Qt::Key_Q, Qt::NoModifier, quon::kCommandQuit},
        {Qt::Key_F, Qt::NoModifier, quon::kCommandToggleFullscreen},
        {Qt::Key_F11, Qt::NoModifier, quon::kCommandToggleFullscreen},
        {Qt::Key_Escape, Qt::NoModifier, quon::kCommandLeaveFullscreen},
        {Qt::Key_Space, Qt::NoModifier, quon::kCommandTogglePause},
        {Qt::Key_Period, Qt::NoModifier, quon::kCommandStepFrame},
        {Qt::Key_Comma, Qt::NoModifier, quon::kCommandStepBack},
        {Qt::Key_Left, Qt::NoModifier, quon::kCommandSeekBackShort},
        {Qt::Key_Right, Qt::NoModifier, quon::kCommandSeekForwardShort},
        {Qt::Key_Down, Qt::NoModifier, quon::kCommandSeekBackLong},
        {Qt::Key_Up, Qt::NoModifier, quon::kCommandSeekForwardLong},
        {Qt::Key_Home, Qt::NoModifier, quon::kCommandSeekStart},
        {Qt::Key_End, Qt::NoModifier, quon::kCommandSeekEnd},
        {Qt::Key_F1, Qt::NoModifier, quon::kCommandShowKeys},
        // (Typed with Shift, as most keyboards have it, under X: XvfbPlayer.KeysListMenusAndTheEnd.)
        {Qt::Key_Question, Qt::NoModifier, quon::kCommandShowKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        CMainWindow window;
        // The empty string stands for a cancelled dialog, so the Ctrl+O row triggers its action
        // without opening a file or blocking in a modal dialog.
        window.chooseFile = [] { return QString(); };  // no dialog in a test
        window.show();
        window.activateWindow();
        // Qt delivers window shortcuts only to the active window. Without this wait a key press
        // could go unanswered and look like a missing binding.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QAction* action = window.CommandAction(c.command);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(quon::KeysOfCommand(c.command).contains(QKeySequence(c.key | c.modifiers)));
        // The spy has to exist before the click, as it counts only what is emitted after it was
        // made. A count of exactly one also catches a key bound to two actions: Qt then reports
        // the shortcut as ambiguous and triggers neither.
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keyClick(&window, c.key, c.modifiers);
        EXPECT_EQ(triggered.count(), 1);
        // The rows for kCommandShowKeys leave the list of keys open, so it is closed before the
        // window goes.
        window.SetKeysShown(false);
    }
    // The menu bar's two items keep their texts and take no keys of their own.
    CMainWindow window;
    // Exit and Quit are separate commands: Q and Ctrl+Q belong to kCommandQuit, while the menu
    // bar's kCommandExit must have no shortcut, or the same key would be claimed twice.
    EXPECT_TRUE(window.CommandAction(quon::kCommandExit)->shortcut().isEmpty());
    EXPECT_TRUE(window.CommandAction(quon::kCommandToggleRender)->shortcut().isEmpty());
#endif
}

TEST(PlayerWindow, FullscreenTogglesAndEscapeLeaves) {
    CMainWindow window;
    window.show();
    // Taken after show(), so that it is the geometry the window really has on the screen and a
    // fair value to compare with after leaving fullscreen.
    const QRect before = window.geometry();
    window.ExecuteCommand(quon::kCommandToggleFullscreen);
    ASSERT_TRUE(window.IsFullscreen());
    EXPECT_FALSE(window.menuBar()->isVisible());
    EXPECT_FALSE(window.statusBar()->isVisible());
    // The fullscreen flag and the hidden bars are checked at once, but the geometry is waited for,
    // as the platform may apply a new window state later than the call that asks for it.
    EXPECT_TRUE(WaitUntil([&] { return window.geometry() == window.screen()->geometry(); }, 30000));
    window.ExecuteCommand(quon::kCommandLeaveFullscreen);
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_TRUE(window.menuBar()->isVisible());
    EXPECT_TRUE(window.statusBar()->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return window.geometry() == before; }, 30000));
    // Esc when not fullscreen, and a double-click, as a user would try them.
    window.ExecuteCommand(quon::kCommandLeaveFullscreen);
    EXPECT_FALSE(window.IsFullscreen());
    // Emitting the signal by hand tests the connection from the video area to the window without
    // needing a simulated mouse. The first one enters fullscreen and the second leaves it, so the
    // same signal has to act as a toggle.
    emit window.VideoArea()->doubleClicked();
    EXPECT_TRUE(window.IsFullscreen());
    emit window.VideoArea()->doubleClicked();
    EXPECT_FALSE(window.IsFullscreen());
}

// The counts build on one another: `held` is the number of frames at rest, the two steps make it
// held + 2, and the frames after the resume are counted from there. Changing the number of steps
// means changing the later sums too.
TEST(PlayerWindow, PauseHoldsThePictureStepShowsOneFrameResumeGoesOn) {
    const Fixture fixture = kelvra_window_test::LongFixture();
    CMainWindow window;
    window.show();
    quon::CPlaybackController* controller = window.Controller();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(fixture.path)));
    // Three frames prove that playback is running; a pause before the first picture would test
    // something else.
    ASSERT_TRUE(WaitUntil([&] { return controller->FramesShown() >= 3; }, 30000));

    window.ExecuteCommand(quon::kCommandTogglePause);
    ASSERT_TRUE(window.IsPaused());
    // A frame due at the very moment may still come: wait until none has for
    // half a second (playing, one comes every 40 ms).
    uint64_t last = controller->FramesShown();
    // The timer restarts whenever the count moves, so the wait ends only after 500 ms in a row
    // without a frame. While playing, about 12 frames would fall into such a gap (500 / 40), so a
    // pause that does nothing cannot pass by chance.
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (controller->FramesShown() != last) {
                last = controller->FramesShown();
                still.restart();
            }
            return still.elapsed() >= 500;
        },
        30000))
        << "frames kept coming after the pause";
    // Read only after the quiet half second. Taken right after the pause command, these could miss
    // a frame that was already on its way, and the comparisons below would be off by one.
    const uint64_t held = controller->FramesShown();
    const int64_t heldTime = controller->LastShownTime();
    // A condition that stays false turns WaitUntil into a plain wait of 600 ms. Playing on would
    // show about 15 frames in that time.
    WaitUntil([] { return false; }, 600);
    EXPECT_EQ(controller->FramesShown(), held) << "frames shown while paused";
    EXPECT_NE(window.StatusText().indexOf(Utf8("一時停止")), -1) << window.StatusText().toStdString();

    for (int step = 1; step <= 2; ++step) {
        window.ExecuteCommand(quon::kCommandStepFrame);
        // The wait is for equality, and the further 300 ms after it give a second frame time to
        // appear. Without that pause a step that let playback run on could pass, since the first
        // look would find the right number.
        EXPECT_TRUE(WaitUntil([&] { return controller->FramesShown() == held + step; }, 30000));
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(controller->FramesShown(), held + step) << "a step showed more than one frame";
        EXPECT_TRUE(window.IsPaused());
    }
    // Times count in units of 100 ns: a second is 10,000,000, and a twenty-fifth of it is 400,000,
    // which is 40 ms. Two steps must therefore move the shown time by exactly 800,000, which also
    // proves that no picture was skipped.
    const int64_t frameTime = 400000;  // 25 pictures a second
    EXPECT_EQ(controller->LastShownTime(), heldTime + 2 * frameTime);

    window.ExecuteCommand(quon::kCommandTogglePause);
    EXPECT_FALSE(window.IsPaused());
    QElapsedTimer resumed;
    resumed.start();
    // It goes on from where it stood, a frame every 40 ms, not with a burst
    // of the fifty-odd that fell due while it was paused: when the third
    // comes, no more than the time since the resume allows.
    ASSERT_TRUE(WaitUntil([&] { return controller->FramesShown() >= held + 2 + 3; }, 30000));
    // The frame count is read before the clock. In the other order, frames shown between the two
    // readings would count against a time that is too short.
    const uint64_t after = controller->FramesShown() - (held + 2);
    const int64_t elapsedMs = resumed.elapsed();
    // One frame per 40 ms, plus six for slack. With the third frame at 120 ms the limit is 120 /
    // 40 + 6 = 9. A burst of fifty would pass only if 1760 ms had gone by, as 1760 / 40 + 6 = 50.
    EXPECT_LE(after, uint64_t(elapsedMs / 40 + 6))
        << after << " frames " << elapsedMs << " ms after the resume";

    // The timing line is read once decoding has ended, and it must state the paused time, so that
    // a pause can be told apart from slow decoding.
    ASSERT_TRUE(WaitUntil([&] { return controller->HasDecodingEnded(); }, 30000));
    const std::string line = controller->GetTimingLine();
    EXPECT_NE(line.find(" (paused "), std::string::npos) << line;
}

TEST(PlayerWindow, StepFirstPausesAndPauseIsRefusedWhereNothingIsShown) {
    const Fixture mpeg = kelvra_window_test::LongFixture();
    const Fixture theora = kelvra_window_test::TheoraFixture();
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    // The step is the first command after the open, with no pause before it, so the paused state
    // checked next can only come from the step itself.
    window.ExecuteCommand(quon::kCommandStepFrame);
    EXPECT_TRUE(window.IsPaused());
    // A new file plays, whatever the last one did.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    EXPECT_FALSE(window.IsPaused());
    // Time measurement of Theora shows nothing: there is nothing to hold.
    window.ExecuteCommand(quon::kCommandToggleRender);
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(theora.path)));
    window.ExecuteCommand(quon::kCommandTogglePause);
    EXPECT_FALSE(window.IsPaused());
}

TEST(PlayerWindow, TitleAndStatusLineFollowThePlayback) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    CMainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "kelvra");
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    // The title has the file's name without its folder, although OpenFile was given the full path.
    EXPECT_EQ(window.windowTitle(), "window-mpeg1-352x240-hue.mpg - kelvra");
    ASSERT_TRUE(WaitUntil([&] { return window.Controller()->HasDecodingEnded(); }, 30000));
    // Decoding can end while decoded pictures still wait for their time to be shown, so the last
    // of the 15 frames is waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return window.Controller()->FramesShown() == 15; }, 30000));
    // The position is the start time of the last picture and not its end: 15 pictures of 40 ms
    // last 600 ms, and the fifteenth starts at 14 x 40 = 560 ms. Only the beginning of the line is
    // compared, since the time measured after "kelvra : " differs from run to run.
    const std::string status = window.StatusText().toStdString();
    // The standard decode plays unless the window is told otherwise.
    EXPECT_EQ(status.find("mpeg1  標準復号  352x240  フレーム 15  0:00.560 / 0:00.600  終了  kelvra : "), 0u)
        << status;
    // The mode is set first and the file opened again after it. The line is checked right after
    // the open, so the expected text stops at the size and leaves out the frame count and
    // position, which depend on timing.
    window.SetDecodeMode(quon::DecodeMode::kFast);
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    EXPECT_EQ(window.StatusText().toStdString().find("mpeg1  高速復号  352x240  "), 0u)
        << window.StatusText().toStdString();
}

TEST(PlayerWindow, StatusTextTellsSourceSizeFrameTimeAndMore) {
    struct Case {
        // Filled by position, so the order of the fields in CStatusInfo matters here. Rows that
        // stop early leave the remaining fields at their defaults, which is how an unknown
        // duration comes out as "--:--".
        quon::CStatusInfo info;
        const char* text;
    };
    // Times are in units of 100 ns: 754321000 is 75.4321 s and prints as 1:15.432, and 37230000000
    // is 3723 s and prints as 1:02:03. Empty parts, such as the mode or the size, vanish together
    // with their separator, and time measurement shows neither frame count nor position. The row
    // at index 5 is used again for the fitting below, so new rows belong after it.
    const Case cases[] = {
        {{"mpeg1", QSize(352, 240), 12, 4400000, false, false, {}, Utf8("標準復号")},
         "mpeg1  標準復号  352x240  フレーム 12  0:00.440 / --:--"},
        {{"theora", QSize(176, 144), 1, 754321000, true, false, {}, {}},
         "theora  176x144  フレーム 1  1:15.432 / --:--  一時停止"},
        {{"ffmpeg", QSize(321, 241), 0, 0, false, true, "kelvra : 0:00.120", {}},
         "ffmpeg  321x241  時間計測  kelvra : 0:00.120"},
        {{"mpeg1", QSize(1920, 1080), 300, 119600000, false, false,
          "kelvra : 0:12.5 (paused 2.000 s, not counted)", Utf8("高速復号")},
         "mpeg1  高速復号  1920x1080  フレーム 300  0:11.960 / --:--  kelvra : 0:12.5 (paused 2.000 s, not "
         "counted)"},
        // With the duration; at the end "終了", never the pause it may also be in.
        {{"h264 (FFmpeg)", QSize(640, 360), 50, 19600000, false, false, {}, {}, 600000000},
         "h264 (FFmpeg)  640x360  フレーム 50  0:01.960 / 1:00.000"},
        {{"mpeg1", QSize(352, 240), 15, 5600000, true, false, "kelvra : 0:00.600", Utf8("標準復号"), 6000000,
          true},
         "mpeg1  標準復号  352x240  フレーム 15  0:00.560 / 0:00.600  終了  kelvra : 0:00.600"},
        // Past an hour, to the second when shortened.
        {{"theora", QSize(), 7, 37230000000, false, false, {}, {}, 72000000000, false, true},
         "theora  フレーム 7  1:02:03 / 2:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quon::FormatStatus(c.info), Utf8(c.text));
    // The codec's name is used only for the FFmpeg source; when it is empty the source's own name
    // has to do, so the line does not begin with an empty field.
    EXPECT_EQ(quon::SourceText(quon::kFFmpegSource, "h264"), "h264 (FFmpeg)");
    EXPECT_EQ(quon::SourceText(quon::kFFmpegSource, ""), "ffmpeg");
    EXPECT_EQ(quon::SourceText(quon::kMpeg1Source, ""), "mpeg1");

    // Shorter and shorter until it fits: the timing line goes first, then
    // the size, the frame count, the mode and the milliseconds; the position,
    // the duration and the end stay.
    const quon::CStatusInfo ended = cases[5].info;
    // Rooms are chosen between the lengths of neighbouring forms. The whole line has 73
    // characters, then come 54 without the timing, 45 without the size, 36 without the frame
    // count, 30 without the mode and 22 without the milliseconds. The last row has room for 5
    // only: nothing fits, and the shortest form is returned all the same, not an empty string.
    struct Fit {
        int room;  // characters
        const char* text;
    } const fits[] = {
        {200, "mpeg1  標準復号  352x240  フレーム 15  0:00.560 / 0:00.600  終了  kelvra : 0:00.600"},
        {60, "mpeg1  標準復号  352x240  フレーム 15  0:00.560 / 0:00.600  終了"},
        {50, "mpeg1  標準復号  フレーム 15  0:00.560 / 0:00.600  終了"},
        {40, "mpeg1  標準復号  0:00.560 / 0:00.600  終了"},
        {32, "mpeg1  0:00.560 / 0:00.600  終了"},
        {22, "mpeg1  0:00 / 0:00  終了"},
        {5, "mpeg1  0:00 / 0:00  終了"},
    };
    // The caller decides what fits. Here that is a count of characters, which keeps the result
    // independent of the fonts installed; the narrow window test at the end measures in pixels.
    for (const Fit& f : fits)
        EXPECT_EQ(quon::FitStatus(ended, {}, [&](const QString& t) { return t.size() <= f.room; }),
                  Utf8(f.text))
            << f.room;
    // The two formats differ past an hour: FormatMediaTime lets the minutes run on to 60:00.000,
    // while FormatClock moves to 1:00:00. Negative times count as zero in both. FormatClock cuts
    // and does not round: 35999999999 is just short of 3600 s and still gives 59:59.
    EXPECT_EQ(quon::FormatMediaTime(-5), "0:00.000");
    EXPECT_EQ(quon::FormatMediaTime(36000000000), "60:00.000");
    EXPECT_EQ(quon::FormatClock(-5), "0:00");
    EXPECT_EQ(quon::FormatClock(35999999999), "59:59");
    EXPECT_EQ(quon::FormatClock(36000000000), "1:00:00");
}

TEST(PlayerWindow, FilesThatCannotBePlayedAreNamedWithTheReason) {
    // The process id in the name keeps test runs that share the fixture folder apart. At the end
    // the file is removed before the folder, because rmdir fails on a folder that is not empty.
    const std::string dir = kelvra_test::FixtureDir() + "/unplayable-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    const std::string empty = dir + "/empty.mpg";
    kelvra_test::WriteFileBytes(empty, {});
    struct Case {
        std::string path;
        const char* reason;
    };
    // The first path is never created, and the second is the folder itself. The folder and the
    // empty file both exist, so the reason has to come from more than a test for existence.
    const Case cases[] = {
        {dir + "/missing.mpg", "ファイルがありません"},
        {dir, "フォルダです"},
        {empty, "空のファイルです"},
        {kelvra_window_test::NotVideoFixture(), "対応していない形式です"},
    };
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    CMainWindow window;
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromStdString(c.path);
        EXPECT_EQ(quon::UnplayableReason(path), Utf8(c.reason));
        // After a file that played: its title and picture go, the message comes.
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
        // A picture must be on the screen first. Without this wait, the later check that the
        // picture is gone would also pass for a window that had not yet shown one.
        ASSERT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
        EXPECT_FALSE(window.OpenFile(path));
        const QString message = Utf8("再生できません: ") + path + " (" + Utf8(c.reason) + ")";
        EXPECT_EQ(quon::UnplayableMessage(path, Utf8(c.reason)), message);
        // The video area may add more text below the message, so only its start is compared; the
        // status line must be the message and nothing else.
        EXPECT_TRUE(window.VideoArea()->CentralText().startsWith(message))
            << window.VideoArea()->CentralText().toStdString();
        EXPECT_TRUE(window.VideoArea()->PictureRect().isEmpty()) << "the last file's picture stays";
        EXPECT_EQ(window.StatusText(), message);
        EXPECT_EQ(window.windowTitle(), "kelvra");
    }
    ::unlink(empty.c_str());
    ::rmdir(dir.c_str());
}

TEST(PlayerWindow, StreamErrorIsShownInTheWindow) {
    // In words a person understands, not the decoder's; what the table does not know, as it is.
    struct {
        // The text on the left is matched as the decoder raises it, so a changed wording there
        // falls through to the last case, where an unknown text is passed on unaltered. Two
        // different causes share one text on the right, since both mean a file that was cut off.
        const char* raised;
        const char* shown;
    } const texts[] = {
        {"Not supported - D Frame", "対応していない形式の画像 (D ピクチャ) が含まれています"},
        {"The stream ends inside a picture.", "ファイルが途中で切れています"},
        {"Improper or missing sequence end code.", "ファイルが途中で切れています"},
        {"This is an MPEG-2 stream, not MPEG-1.", "MPEG-2 のデータです (MPEG-1 ではありません)"},
        {"Error parsing Theora stream headers; 不正なストリーム？", "Theora のヘッダーが壊れています"},
        {"something new", "something new"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(quon::StreamErrorText(Utf8(t.raised)), Utf8(t.shown)) << t.raised;
    EXPECT_EQ(
        quon::StreamErrorMessage("/a/b.mpg", "Not supported - D Frame"),
        Utf8(
            "再生中にエラーが起きました: /a/b.mpg (対応していない形式の画像 (D ピクチャ) が含まれています)"));
    // The window shows it once decoding has stopped (the D-picture file that
    // the stderr test in test_main_window plays too).
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    // An empty path means that the damaged file could not be made, so the test stops here and does
    // not go on to open a file without a name.
    const std::string damaged = kelvra_window_test::DPictureFixture("window-d");
    ASSERT_FALSE(damaged.empty()) << "the fixture has too few pictures";
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(damaged)));
    // OpenFile succeeds for this file, as the fault lies further inside the stream. The message
    // comes later, during playback, and so has to be waited for.
    EXPECT_TRUE(WaitUntil([&] { return !window.VideoArea()->Message().isEmpty(); }, 30000));
    EXPECT_EQ(window.VideoArea()->Message(),
              quon::StreamErrorMessage(QString::fromStdString(damaged), "Not supported - D Frame"));
    // The next file starts without it.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    EXPECT_TRUE(window.VideoArea()->Message().isEmpty());
    ::unlink(damaged.c_str());

    // A file cut short inside a picture says so, in those words.
    std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(mpeg.path);
    // Keeps the first 60 percent of a copy in memory; the shared fixture on disk stays whole for
    // the other tests. Multiplying before dividing keeps the whole-number result exact to the
    // byte: 105 bytes give 63, while 105 / 10 * 6 would give 60.
    bytes.resize(bytes.size() * 6 / 10);
    const std::string cut = kelvra_test::FixtureDir() + "/window-cut-" + std::to_string(::getpid()) + ".mpg";
    kelvra_test::WriteFileBytes(cut, bytes);
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(cut)));
    EXPECT_TRUE(WaitUntil([&] { return !window.VideoArea()->Message().isEmpty(); }, 30000));
    EXPECT_EQ(window.VideoArea()->Message(), Utf8("再生中にエラーが起きました: ") +
                                                 QString::fromStdString(cut) +
                                                 Utf8(" (ファイルが途中で切れています)"));
    ::unlink(cut.c_str());
}

TEST(PlayerWindow, TimeMeasurementClearsTheAreaAndStatesTheMode) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    const Fixture theora = kelvra_window_test::TheoraFixture();
    CMainWindow window;
    window.show();
    EXPECT_EQ(window.VideoArea()->CentralText(), quon::DropHintText());
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    // The MPEG-1 picture has to be visible before the switch, or there would be nothing stale for
    // the Theora file to clear away.
    ASSERT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
    window.ExecuteCommand(quon::kCommandToggleRender);
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(theora.path)));
    // No stale picture of the MPEG-1 file; the mode is stated instead.
    EXPECT_TRUE(window.VideoArea()->PictureRect().isEmpty());
    EXPECT_TRUE(window.VideoArea()->CentralText().startsWith(quon::TimeMeasurementText()));
    ASSERT_TRUE(WaitUntil([&] { return window.Controller()->HasDecodingEnded(); }, 30000));
    // Once it ends, the timing line joins the mode, there and in the status line.
    EXPECT_TRUE(WaitUntil([&] { return window.VideoArea()->CentralText().contains("kelvra : "); }, 30000));
    EXPECT_TRUE(window.StatusText().contains(Utf8("時間計測")));
    // Looks at what is really painted, not only at the state. The point lies near the corner, away
    // from the central text, so it must have the plain background colour.
    const QImage area = window.ClientArea()->grab().toImage();
    EXPECT_EQ(area.pixelColor(2, 2), QColor(Qt::black));
    // The MPEG-1 decoder always shows its pictures.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    // The time measurement switch is still on here, so an empty central text shows that it does
    // not apply to this source.
    EXPECT_TRUE(window.VideoArea()->CentralText().isEmpty());
}

TEST(PlayerWindow, NewPictureFitsTheScreenAndTheMenusStayWhole) {
    const Fixture large = kelvra_window_test::LargeFixture();
    const Fixture small = kelvra_window_test::TheoraFixture();
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(large.path)));
    // The available area leaves out panels and the like, and frameGeometry counts the title bar
    // and borders. Comparing the client area alone would miss a window whose frame sticks out.
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    const QSize client = window.ClientSize();
    // Makes sure that the window really had to shrink; on a screen larger than the fixture the
    // checks around it would prove little.
    EXPECT_LT(client.width(), large.width);
    // The tolerance allows for whole pixels: a size such as 795 x 446 has a ratio of 1.7825
    // against 1.7778.
    EXPECT_NEAR(double(client.width()) / client.height(), 16.0 / 9.0, 0.01);
    // The picture fills the area that was made for it.
    ASSERT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
    EXPECT_EQ(window.VideoArea()->PictureRect(), QRect(QPoint(0, 0), client));

    // A small picture: the window keeps the three menus whole in one row
    // (the two direct commands after them may fold into the bar's
    // extension, a popup), the picture stays 1:1 between bars.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(small.path)));
    ASSERT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
    EXPECT_EQ(window.VideoArea()->PictureRect().size(), QSize(small.width, small.height));
    // The first pass checks the menus at the size the small picture gave the window, the second
    // after a request for 20 x 20, which the window must not follow so far that a menu is cut off.
    for (int shrink = 0; shrink < 2; ++shrink) {
        for (QAction* item : window.menuBar()->actions().mid(0, 3)) {
            // An item folded into the extension no longer has a valid place inside the bar, so
            // both conditions are needed to say that it is whole.
            const QRect at = window.menuBar()->actionGeometry(item);
            EXPECT_TRUE(at.isValid() && window.menuBar()->rect().contains(at)) << item->text().toStdString();
        }
        window.resize(20, 20);
    }
}

TEST(PlayerWindow, OpenAsksForAFileAndOpensItAsADrop) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    CMainWindow window;
    window.show();
    int asked = 0;
    QString answer;
    // Both variables are captured by reference, so setting `answer` later changes what the next
    // call returns without installing the function again.
    window.chooseFile = [&] {
        ++asked;
        return answer;
    };
    window.ExecuteCommand(quon::kCommandOpen);  // cancelled
    EXPECT_EQ(asked, 1);
    // A cancelled dialog has to leave everything as it was: nothing is opened and the hint
    // remains.
    EXPECT_FALSE(window.Controller()->IsOpen());
    EXPECT_EQ(window.VideoArea()->CentralText(), quon::DropHintText());
    answer = QString::fromStdString(mpeg.path);
    window.ExecuteCommand(quon::kCommandOpen);
    EXPECT_TRUE(window.Controller()->IsOpen());
    EXPECT_EQ(window.ClientSize(), QSize(mpeg.width, mpeg.height));
    EXPECT_EQ(window.windowTitle(), "window-mpeg1-352x240-hue.mpg - kelvra");
    // The dialog offers what kelvra plays first, then everything.
    const QString filter = quon::OpenDialogFilter();
    for (const char* pattern : {"*.mpg", "*.ogv", "*.mkv", "*.mp4"})
        EXPECT_TRUE(filter.contains(pattern)) << pattern;
    EXPECT_TRUE(filter.endsWith("(*)"));
}

TEST(PlayerWindow, FitKeepsTheAspectAndOwnSizeStaysOneToOne) {
    struct Case {
        QSize picture, area;
        QRect fit;
    };
    // Expected values follow from the tighter side. For 1920 x 1080 in 800 x 554 the width
    // decides: 800 x 1080 / 1920 = 450, and (554 - 450) / 2 = 52 goes above. In 795 x 446 the
    // height gives a width of about 793, only two pixels short, so the area is filled; in 795 x
    // 440 it gives 782, which leaves real bars, the left one 13 / 2 = 6 wide. An empty area gives
    // an empty rectangle.
    const Case cases[] = {
        {{352, 240}, {352, 240}, {0, 0, 352, 240}},         // its own size: 1:1
        {{1920, 1080}, {800, 554}, {0, 52, 800, 450}},      // bars above and below
        {{1920, 1080}, {1280, 1024}, {0, 152, 1280, 720}},  // fullscreen
        {{176, 144}, {300, 144}, {62, 0, 176, 144}},        // bars beside, 1:1
        {{352, 240}, {704, 480}, {0, 0, 704, 480}},         // scaled up
        {{1920, 1080}, {795, 446}, {0, 0, 795, 446}},       // rounding: filled, no hairline bars
        {{1920, 1080}, {795, 440}, {6, 0, 782, 440}},       // bars
        {{321, 241}, {320, 241}, {0, 0, 320, 241}},         // a pixel short: filled
        {{100, 100}, {0, 0}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quon::FitRect(c.picture, c.area), c.fit)
            << c.picture.width() << "x" << c.picture.height() << " in " << c.area.width() << "x"
            << c.area.height();
    // The side that runs out first sets the scale: 1280 / 1920 gives 720 lines, within 978, while
    // the upright picture is bound by its height, and 1080 x 978 / 1920 = 550.125 becomes 550.
    EXPECT_EQ(quon::ShrinkToFit({1920, 1080}, {1280, 978}), QSize(1280, 720));
    EXPECT_EQ(quon::ShrinkToFit({1080, 1920}, {1280, 978}), QSize(550, 978));
    EXPECT_EQ(quon::ShrinkToFit({352, 240}, {1280, 978}), QSize(352, 240));  // never enlarged
}

// The window takes the shape of the samples (here Theora's pixel aspect):
// wide samples widen it, tall ones make it taller, never narrower than coded.
TEST(PlayerWindow, SampleAspectShapesTheClientAreaAndTheFit) {
    // One side is stretched and the other kept: 352 x 4 / 3 = 469.33 gives a width of 469, while
    // for 8/9 the height grows to 288 x 9 / 8 = 324, so no coded column is lost.
    struct Case {
        const char* name;
        const char* sar;
        QSize shown;
    } const cases[] = {
        {"window-theora-352x288-4x3.ogv", "4/3", {469, 288}},
        {"window-theora-352x288-8x9.ogv", "8/9", {352, 324}},
    };
    CMainWindow window;
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kelvra_test::FfmpegFixture(
            c.name, std::string("-f lavfi -i testsrc2=size=352x288:rate=25:duration=0.4 -vf setsar=") +
                        c.sar + " -c:v libtheora");
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(path)));
        EXPECT_EQ(window.VideoArea()->PictureSize(), QSize(352, 288));
        EXPECT_EQ(window.VideoArea()->ShownSize(), c.shown);
        // In the second round the window still has the doubled width set at the end of the first,
        // so this also checks that a new file gives the window its own shape again.
        EXPECT_EQ(window.ClientSize(), c.shown);
        ASSERT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
        EXPECT_EQ(window.VideoArea()->PictureRect(), QRect(QPoint(0, 0), c.shown));
        // Twice as wide: bars beside the shape, not a stretch.
        window.SetClientSize(QSize(c.shown.width() * 2, c.shown.height()));
        EXPECT_EQ(window.VideoArea()->PictureRect().size(), c.shown);
    }
}

TEST(PlayerWindow, StartFailureSaysWhyInOneLine) {
    struct Case {
        // `held` has the messages Qt gave before it stopped and `fatal` the last one. The rows
        // show the order of choice: a failed display connection wins, wherever other messages
        // stand beside it, then another held message, and only with none held the first line of
        // the fatal text. A display name that is empty is reported as DISPLAY not being set.
        std::vector<std::string> held;
        std::string fatal, line;
    } const cases[] = {
        {{"qt.qpa.xcb: could not connect to display :0",
          "qt.qpa.plugin: Could not load the Qt platform plugin"},
         "This application failed to start because no Qt platform plugin could be "
         "initialized.\n\nAvailable...",
         "kelvra: cannot open the display :0"},
        {{"qt.qpa.xcb: could not connect to display "},
         "failed",
         "kelvra: cannot open the display (DISPLAY is not set)"},
        {{"qt.qpa.plugin: Could not find the Qt platform plugin \"wayland\" in \"\""},
         "This application failed to start",
         "kelvra: qt.qpa.plugin: Could not find the Qt platform plugin \"wayland\" in \"\""},
        {{},
         "This application failed to start because...\nmore",
         "kelvra: This application failed to start because..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quon::StartFailureLine(c.held, c.fatal), c.line);
}

}  // namespace

TEST(PlayerWindow, AtTheEndTheLastPictureStaysAndSpaceOrHomePlaysAgain) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    // Two commands lead to a replay from the end, and each gets a new window, so the second does
    // not start from what the first left behind.
    for (const int again : {int(quon::kCommandTogglePause), int(quon::kCommandSeekStart)}) {
        SCOPED_TRACE(again);
        CMainWindow window;
        window.show();
        quon::CPlaybackController* controller = window.Controller();
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
        ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
        // The user resizes the window; playing again keeps it so.
        window.SetClientSize(QSize(500, 300));
        // The size is read back and not assumed to be 500 x 300, so the comparison after the
        // replay holds for whatever size the window really took.
        const QSize size = window.ClientSize();
        EXPECT_EQ(controller->FramesShown(), 15u);
        const QString status = window.StatusText();
        EXPECT_NE(status.indexOf(Utf8("終了")), -1) << status.toStdString();
        EXPECT_EQ(status.indexOf(Utf8("一時停止")), -1) << status.toStdString();
        EXPECT_FALSE(window.VideoArea()->PictureRect().isEmpty()) << "the last picture went";

        // A step or a step's key does nothing visible and says nothing wrong.
        window.ExecuteCommand(quon::kCommandStepFrame);
        // During playback a step pauses; at the end it must not, or the status line would change
        // and the next space would have a pause to undo.
        EXPECT_FALSE(window.IsPaused());
        EXPECT_EQ(window.StatusText(), status);
        EXPECT_FALSE(window.VideoArea()->PictureRect().isEmpty());

        window.ExecuteCommand(again);
        EXPECT_FALSE(window.HasEnded());
        EXPECT_FALSE(window.IsPaused());
        EXPECT_EQ(window.StatusText().indexOf(Utf8("終了")), -1) << window.StatusText().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000)) << "it did not play again";
        // The count begins again with the replay: 15 means one whole pass, where a running total
        // would be 30 and a start from the middle would give fewer.
        EXPECT_EQ(controller->FramesShown(), 15u) << "not played from its start";
        EXPECT_EQ(window.ClientSize(), size);
    }
}

TEST(PlayerWindow, SpaceAtTheEndOfAPausedStepPlaysAgainToo) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    CMainWindow window;
    window.show();
    quon::CPlaybackController* controller = window.Controller();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    window.ExecuteCommand(quon::kCommandStepFrame);  // pauses
    ASSERT_TRUE(window.IsPaused());
    // Step to the last picture: then it has ended, paused or not.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The step is part of the condition, so every poll asks for another picture until the
            // end is reached. The number of steps is left open, since it depends on how often the
            // condition is polled.
            window.ExecuteCommand(quon::kCommandStepFrame);
            return window.HasEnded();
        },
        60000));
    EXPECT_NE(window.StatusText().indexOf(Utf8("終了")), -1) << window.StatusText().toStdString();
    EXPECT_EQ(window.StatusText().indexOf(Utf8("一時停止")), -1) << window.StatusText().toStdString();
    window.ExecuteCommand(quon::kCommandTogglePause);
    EXPECT_FALSE(window.IsPaused());
    // Both conditions are needed: the end shows that playback ran on without further steps, and
    // the 15 frames that it started from the first picture.
    ASSERT_TRUE(WaitUntil([&] { return window.HasEnded() && controller->FramesShown() == 15; }, 30000));
}

TEST(PlayerWindow, TheKeysListStaysOverThePictureUntilAKeyIsPressed) {
#ifndef KELVRA_HAVE_QTEST
    GTEST_SKIP() << "QtTest is not available";
#else
    const Fixture fixture = kelvra_window_test::LongFixture();
    CMainWindow window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The long file keeps playing through both rounds. With a short one the end could come first,
    // and there space plays again and does not pause, so the checks on the pause would mean
    // nothing.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(fixture.path)));
    for (const Qt::Key opener : {Qt::Key_F1, Qt::Key_Question}) {
        QTest::keyClick(&window, opener);
        ASSERT_TRUE(window.KeysShown());
        WaitUntil([] { return false; }, 300);
        EXPECT_TRUE(window.KeysShown()) << "it went by itself";
        EXPECT_FALSE(window.IsPaused()) << "the list pauses nothing";
        // Shift alone (on the way to another key) leaves it; the next key
        // only closes it: space does not pause.
        QTest::keyClick(&window, Qt::Key_Shift);
        EXPECT_TRUE(window.KeysShown());
        QTest::keyClick(&window, Qt::Key_Space);
        EXPECT_FALSE(window.KeysShown());
        EXPECT_FALSE(window.IsPaused());
    }
    // After it, keys work again.
    QTest::keyClick(&window, Qt::Key_Space);
    // The same key that only closed the list a moment ago pauses now, so the list has given the
    // keyboard back.
    EXPECT_TRUE(window.IsPaused());
    // The menu's item opens it too.
    window.CommandAction(quon::kCommandShowKeys)->trigger();
    EXPECT_TRUE(window.KeysShown());
    QTest::keyClick(&window, Qt::Key_Q);  // closes the list; does not quit
    EXPECT_FALSE(window.KeysShown());
    EXPECT_TRUE(window.isVisible());
#endif
}

TEST(PlayerWindow, StatusLineFitsANarrowWindowAndNamesFFmpegsCodec) {
    const Fixture ffmpeg = kelvra_window_test::FfmpegOddFixture();
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(ffmpeg.path)));
    EXPECT_EQ(window.StatusText().toStdString().find("ffv1 (FFmpeg)  321x241  "), 0u)
        << window.StatusText().toStdString();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    ASSERT_TRUE(WaitUntil([&] { return window.HasEnded(); }, 30000));
    // The checks below depend on this narrow window; if it were wider, the full line might fit and
    // nothing would need shortening.
    ASSERT_EQ(window.ClientSize(), QSize(352, 240));
    // The line shown fits the 352-pixel window; the whole is its tooltip.
    QLabel* label = window.statusBar()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const QString shown = window.StatusShown();
    // Measured with the label's own font, because the room is in pixels and the Japanese
    // characters are wider than the Latin ones.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), window.statusBar()->width())
        << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("mpeg1")) << shown.toStdString();
    EXPECT_NE(shown.indexOf(Utf8("0:00.560 / 0:00.600")), -1) << shown.toStdString();
    EXPECT_NE(shown.indexOf(Utf8("終了")), -1) << shown.toStdString();
    EXPECT_EQ(label->toolTip(), window.StatusText());
    EXPECT_NE(label->toolTip().indexOf("kelvra : "), -1) << label->toolTip().toStdString();
    // Proves that something was really left out; without this, the checks above would also pass if
    // the full line happened to fit.
    EXPECT_LT(shown.size(), label->toolTip().size());
}
