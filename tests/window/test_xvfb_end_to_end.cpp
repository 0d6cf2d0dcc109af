// End to end on a real X server: `kelvra FIXTURE` under Xvfb shows the video.
// The server's frame buffer (an XWD file that Xvfb keeps up to date) is the
// screenshot; xwininfo gives the window's geometry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "support/fixtures.h"
#include "window/window_test_support.h"
#include "window/xvfb_support.h"

namespace {

using kelvra_window_test::CChild;
using kelvra_window_test::CXServer;
using kelvra_window_test::FindWindow;
using kelvra_window_test::Fixture;
using kelvra_window_test::Geometry;
using kelvra_window_test::Poll;
using kelvra_window_test::ProgramExists;
using kelvra_window_test::ShellQuote;

constexpr double kMinPsnr = 40.0;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A rectangle of the screen as 32-bit BGRX, from the XWD frame buffer of a
// 24-bit TrueColor screen; empty when the file is not such a picture.
std::vector<uint8_t> ScreenRect(const std::string& path, int x, int y, int width, int height) {
    const std::vector<uint8_t> file = kelvra_test::ReadFileBytes(path);
    if (file.size() < 100)
        return {};
    const uint8_t* h = file.data();
    const uint32_t headerSize = BigEndian32(h), depth = BigEndian32(h + 12);
    const uint32_t screenWidth = BigEndian32(h + 16), screenHeight = BigEndian32(h + 20);
    const uint32_t byteOrder = BigEndian32(h + 28), bitsPerPixel = BigEndian32(h + 44);
    const uint32_t bytesPerLine = BigEndian32(h + 48), redMask = BigEndian32(h + 56);
    const uint32_t colours = BigEndian32(h + 76);
    const size_t pixelsAt = size_t(headerSize) + size_t(colours) * 12;
    if (depth != 24 || bitsPerPixel != 32 || byteOrder != 0 || redMask != 0xFF0000 || x < 0 || y < 0 ||
        uint32_t(x + width) > screenWidth || uint32_t(y + height) > screenHeight ||
        file.size() < pixelsAt + size_t(bytesPerLine) * screenHeight)
        return {};
    std::vector<uint8_t> rect;
    rect.reserve(size_t(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = file.data() + pixelsAt + size_t(bytesPerLine) * (y + row) + size_t(x) * 4;
        rect.insert(rect.end(), from, from + size_t(width) * 4);  // little-endian 0x00RRGGBB: B, G, R, X
    }
    return rect;
}

// The program's command line, on Qt's offscreen platform.
TEST(WindowProgram, CommandLine) {
#ifndef KELVRA_WINDOW_PROGRAM
    GTEST_SKIP() << "the window program is not built";
#else
    const std::string program = "QT_QPA_PLATFORM=offscreen " + ShellQuote(KELVRA_WINDOW_PROGRAM);
    const std::string missing = kelvra_test::FixtureDir() + "/no-such-file.mpg";
    const std::string log =
        kelvra_test::FixtureDir() + "/command-line-" + std::to_string(::getpid()) + ".log";
    // A file that cannot be played leaves the window open and empty; once it
    // has said so, SIGTERM ends it.
    const std::string playMissing = program + " " + ShellQuote(missing) + " >" + log + " 2>&1 & pid=$!; " +
                                    "for i in $(seq 600); do grep -q 'cannot be played' " + log +
                                    " && break; sleep 0.1; done; kill $pid; wait $pid; s=$?; cat " + log +
                                    "; rm -f " + log + "; exit $s";
    struct Case {
        std::string command;
        int exitCode;
        std::string output;  // a part of what it writes on stdout and stderr
    };
    const Case cases[] = {
        {program + " --help 2>&1", 0, "usage: kelvra ["},
        {program + " a.mpg b.mpg 2>&1", 2, "usage: kelvra ["},
        {program + " --no-such-option 2>&1", 2, "usage: kelvra ["},
        // Checked before Qt looks for a display, so no platform plugin aborts.
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + ShellQuote(KELVRA_WINDOW_PROGRAM) +
             " --bogus 2>&1",
         2, "--bogus"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(KELVRA_WINDOW_PROGRAM) + " --version 2>&1", 0,
         "kelvra "},
        // Qt's own option reaches Qt (no display is needed with it).
        {"env -u DISPLAY -u QT_QPA_PLATFORM " + ShellQuote(KELVRA_WINDOW_PROGRAM) +
             " -platform offscreen --exact " + ShellQuote(missing) + " >" + log +
             " 2>&1 & pid=$!; for i in $(seq 600); do grep -q 'cannot be played' " + log +
             " && break; sleep 0.1; done; kill $pid; wait $pid; s=$?; cat " + log + "; rm -f " + log +
             "; exit $s",
         0, missing + ": cannot be played"},
        {playMissing, 0, missing + ": cannot be played"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
#endif
}

TEST(XvfbEndToEnd, PlaysTheFileNamedOnTheCommandLine) {
#ifndef KELVRA_WINDOW_PROGRAM
    GTEST_SKIP() << "the window program is not built";
#else
    for (const char* tool : {"Xvfb", "xwininfo"})
        if (!ProgramExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    const Fixture fixture = kelvra_window_test::MpegFixture();
    const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(fixture);
    ASSERT_FALSE(reference.empty()) << "kelvra-bench could not decode " << fixture.path;

    CXServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::vector<std::string> environment = {
        "DISPLAY=" + server.display, "QT_QPA_PLATFORM=xcb",
        // Only for sanitizer builds; elsewhere nobody reads it.
        std::string("LSAN_OPTIONS=") + (lsan != nullptr ? std::string(lsan) + ":" : "") +
            "suppressions=" KELVRA_SOURCE_DIR "/tests/window/lsan_x11.supp"};

    // Without a file the client area is 640 x 480; what the window has more is the menu bar.
    int menuHeight = 0;
    {
        CChild empty;
        ASSERT_TRUE(empty.Spawn({KELVRA_WINDOW_PROGRAM}, environment, server.directory + "/empty.log"));
        std::optional<Geometry> start;
        ASSERT_TRUE(
            Poll([&] { return (start = FindWindow(server.display)).has_value() || !empty.Running(); }, 60000))
            << "the window did not appear";
        ASSERT_TRUE(start.has_value())
            << kelvra_test::RunCommand("cat " + server.directory + "/empty.log").output;
        EXPECT_EQ(start->width, 640);
        menuHeight = start->height - 480;
        EXPECT_GT(menuHeight, 0) << "no menu bar above the client area";
        EXPECT_EQ(empty.Terminate(60000), 0);
    }

    CChild player;
    const std::string log = server.directory + "/kelvra.log";
    ASSERT_TRUE(player.Spawn({KELVRA_WINDOW_PROGRAM, fixture.path}, environment, log));
    std::optional<Geometry> window;
    const bool sized = Poll(
        [&] {
            window = FindWindow(server.display);
            return (window && window->width == fixture.width) || !player.Running();
        },
        60000);
    ASSERT_TRUE(sized && window) << kelvra_test::RunCommand("cat " + ShellQuote(log)).output;
    // The client area is exactly the picture.
    EXPECT_EQ(window->width, fixture.width);
    EXPECT_EQ(window->height - menuHeight, fixture.height);

    // At the end of the stream the last picture stays in the client area.
    double psnr = -1;
    const bool matched = Poll(
        [&] {
            const std::vector<uint8_t> shown = ScreenRect(
                server.FrameBufferPath(), window->x, window->y + menuHeight, fixture.width, fixture.height);
            if (!shown.empty())
                psnr = kelvra_window_test::RgbPsnr(shown.data(), size_t(fixture.width) * 4, reference,
                                                   fixture.width, fixture.height);
            return psnr >= kMinPsnr;
        },
        60000);
    EXPECT_TRUE(matched) << "screen against the last decoded picture: " << psnr << " dB\n"
                         << kelvra_test::RunCommand("cat " + ShellQuote(log)).output;
    std::cout << "screen against the last decoded picture: " << psnr << " dB\n";
    EXPECT_TRUE(player.Running()) << "kelvra ended by itself";
    // SIGTERM closes the playback and the window in order: a clean exit (and,
    // in a sanitizer build, no leak report).
    EXPECT_EQ(player.Terminate(60000), 0) << kelvra_test::RunCommand("cat " + ShellQuote(log)).output;
#endif
}

}  // namespace
