// The window and inputs that could hold it: a file whose source selection
// reads gigabytes, FIFOs and devices; what it says of a file without a
// picture and of FFmpeg's libraries missing; and what Theora's timing line
// counts as decoding. On Qt's offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/playback_controller.h"
#include "app/window/commands.h"
#include "app/window/main_window.h"
#include "app/window/player_texts.h"
#include "app/window/video_widget.h"
#include "app/window/window_test_support.h"
#include "app/window/xvfb_support.h"
#include "ffmpeg/ffmpeg_binding.h"
#include "ffmpeg/ffmpeg_source.h"
#include "support/fixtures.h"

namespace {

using kelvra_window_test::Utf8;
using kelvra_window_test::WaitUntil;
using quon::CMainWindow;

// Source selection of this file reads through 16 GiB of zeros (15 s and
// more); the window used to do it on its own thread and answer nothing
// meanwhile. Now the opening runs aside: a quit, a close or a new file is
// taken at once, and the opening is abandoned.
TEST(WindowBlockingInputs, QuitCloseOrNewFileWhileOpeningIsTakenAtOnce) {
    const std::string gap = kelvra_test::SystemStreamWithLongGap();
    const kelvra_window_test::Fixture mpeg = kelvra_window_test::MpegFixture();
    enum What { kQuit, kClose, kNewFile };
    const struct {
        const char* name;
        What what;
    } cases[] = {{"quit command", kQuit}, {"close", kClose}, {"new file", kNewFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMainWindow window;
        window.show();
        QElapsedTimer asked;
        bool newOpened = false;
        QTimer::singleShot(300, &window, [&] {
            EXPECT_TRUE(window.IsOpening());
            asked.start();
            if (c.what == kQuit)
                window.ExecuteCommand(quon::kCommandQuit);
            else if (c.what == kClose)
                window.close();
            else
                newOpened = window.OpenFile(QString::fromStdString(mpeg.path));
        });
        EXPECT_FALSE(window.OpenFile(QString::fromStdString(gap)));
        ASSERT_TRUE(asked.isValid()) << "the window answered nothing while it opened";
        // The new file's own opening is in this time too; the room is for a loaded machine.
        EXPECT_LT(asked.elapsed(), 3000);
        RecordProperty(std::string("answered_after_ms_") + (c.what == kQuit    ? "quit"
                                                            : c.what == kClose ? "close"
                                                                               : "new_file"),
                       int(asked.elapsed()));
        EXPECT_FALSE(window.IsOpening());
        if (c.what == kNewFile) {
            EXPECT_TRUE(newOpened);
            EXPECT_TRUE(window.Controller()->IsOpen());
            EXPECT_EQ(window.Controller()->fileName, mpeg.path);
            EXPECT_TRUE(WaitUntil([&] { return !window.VideoArea()->PictureRect().isEmpty(); }, 30000));
        } else {
            EXPECT_FALSE(window.Controller()->IsOpen());
        }
    }
}

// The program itself, opening that file: SIGTERM ends it at once.
TEST(WindowBlockingInputs, TerminationSignalWhileOpeningEndsTheProgram) {
#ifndef KELVRA_WINDOW_PROGRAM
    GTEST_SKIP() << "the window program is not built";
#else
    const std::string gap = kelvra_test::SystemStreamWithLongGap();
    const std::string log = kelvra_test::FixtureDir() + "/window-gap-" + std::to_string(::getpid()) + ".log";
    kelvra_window_test::CChild player;
    ASSERT_TRUE(player.Spawn({KELVRA_WINDOW_PROGRAM, gap}, {"QT_QPA_PLATFORM=offscreen"}, log));
    // Long enough for Qt to start and the opening to be under way.
    ::usleep(1500 * 1000);
    ASSERT_TRUE(player.Running());
    QElapsedTimer asked;
    asked.start();
    player.Signal(SIGTERM);
    // A release build ends in a few milliseconds; a sanitizer build's leak check takes longer.
    const int status = player.WaitForExit(10000);
    const std::vector<uint8_t> text = kelvra_test::ReadFileBytes(log);
    ::unlink(log.c_str());
    ASSERT_NE(status, -1) << "still running 10 s after SIGTERM\n" << std::string(text.begin(), text.end());
    EXPECT_EQ(status, 0) << std::string(text.begin(), text.end());
    // The scan alone would take three times this.
    EXPECT_LT(asked.elapsed(), 5000);
    RecordProperty("ended_after_ms", int(asked.elapsed()));
#endif
}

// A FIFO without a writer held the window in open() (of the file and then
// of its reason); a device was called an empty file.
TEST(WindowBlockingInputs, FifoAndDeviceAreRefusedAtOnceAndNamed) {
    const std::string fifo = kelvra_test::FixtureDir() + "/window-fifo-" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{fifo, "名前付きパイプ (FIFO) です"}, {"/dev/zero", "デバイスです"}};
    CMainWindow window;
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromStdString(c.path);
        EXPECT_EQ(quon::UnplayableReason(path), Utf8(c.reason));
        EXPECT_FALSE(window.OpenFile(path));
        EXPECT_EQ(window.StatusText(), quon::UnplayableMessage(path, Utf8(c.reason)));
    }
    ::unlink(fifo.c_str());
}

// Accepted, yet without a single picture: the window says so, in the client
// area and the status line, as it does a stream error.
TEST(WindowSizes, FileWithoutAPictureIsReported) {
    const std::string path = kelvra_test::FixtureDir() + "/window-no-picture.m1v";
    kelvra_test::WriteFileBytes(path, {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0,
                                       0x00, 0x00, 0x01, 0xB7});
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(path)));
    const QString message = quon::NoPictureMessage(QString::fromStdString(path));
    EXPECT_TRUE(WaitUntil([&] { return window.VideoArea()->Message() == message; }, 30000))
        << window.VideoArea()->Message().toStdString();
    EXPECT_TRUE(window.StatusText().contains(message)) << window.StatusText().toStdString();
}

// Theora's timing line counted the waits for the one frame (the renderer's
// pacing) as decoding: "total 0:02.933, decode 0:02.933".
TEST(WindowFigures, TheoraDecodeTimeLeavesOutTheWaitsForTheFrame) {
    const std::string path = kelvra_test::FfmpegFixture(
        "window-theora-2s.ogv", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libtheora -q:v 6");
    CMainWindow window;
    window.show();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(path)));
    std::string line;
    ASSERT_TRUE(WaitUntil([&] { return !(line = window.Controller()->GetTimingLine()).empty(); }, 30000));
    int totalMinutes = 0, totalSeconds = 0, totalMs = 0, decodeMinutes = 0, decodeSeconds = 0, decodeMs = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "kelvra : total %d:%d.%d, decode %d:%d.%d", &totalMinutes,
                          &totalSeconds, &totalMs, &decodeMinutes, &decodeSeconds, &decodeMs),
              6)
        << line;
    const int total = (totalMinutes * 60 + totalSeconds) * 1000 + totalMs;
    const int decode = (decodeMinutes * 60 + decodeSeconds) * 1000 + decodeMs;
    EXPECT_GE(total, 1800) << line;
    EXPECT_LT(decode, total / 4) << line;
}

// Without libavformat, a file only FFmpeg reads was "対応していない形式です"
// and nothing more: the window names the library and its Debian package.
TEST(WindowLibraries, MissingFFmpegLibraryIsNamedWithItsPackage) {
    const kelvra_window_test::Fixture ffv1 = kelvra_window_test::FfmpegOddFixture();
    std::vector<std::string> names = quon::FFmpegLibraryNames();
    names[quon::kAvformat] = "libkelvra-no-such-library.so.59";
    quon::SetFFmpegLibraryNamesForTesting(names);
    CMainWindow window;
    window.show();
    const QString path = QString::fromStdString(ffv1.path);
    EXPECT_FALSE(window.OpenFile(path));
    const std::string status = window.StatusText().toStdString();
    quon::SetFFmpegLibraryNamesForTesting({});
    const std::string package = "libavformat" + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    EXPECT_NE(status.find(Utf8("対応していない形式です").toStdString() +
                          ": cannot load libkelvra-no-such-library.so.59, which Debian's package " + package +
                          " brings: "),
              std::string::npos)
        << status;
    EXPECT_TRUE(window.OpenFile(path));
}

}  // namespace
