// End to end on a real X server: kelvra under Xvfb, with and without a
// window manager, driven as a user drives it (keys through xdotool, drops
// through XDND) and checked through the screen: the server's frame buffer
// (an XWD file that Xvfb keeps up to date) is the screenshot; xwininfo gives
// the window's geometry and title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>

#include "app/window/window_test_support.h"
#include "app/window/xvfb_support.h"
#include "support/fixtures.h"

#ifdef KELVRA_WINDOW_PROGRAM
#define KELVRA_HAVE_WINDOW_PROGRAM 1
#else
#define KELVRA_WINDOW_PROGRAM "kelvra"  // not built: the tests skip themselves
#endif

namespace {

using kelvra_window_test::CChild;
using kelvra_window_test::CXServer;
using kelvra_window_test::FindWindow;
using kelvra_window_test::Fixture;
using kelvra_window_test::Geometry;
using kelvra_window_test::kScreenHeight;
using kelvra_window_test::kScreenWidth;
using kelvra_window_test::Poll;
using kelvra_window_test::ProgramExists;
using kelvra_window_test::ShellQuote;

// How long a test waits for what it checks (a window mapped, a picture
// shown): what a loaded two-core machine may take, in a sanitizer build.
constexpr int kPatienceMs = 60000;

constexpr double kMinPsnr = 40.0;
// The window's scaler and the test's differ in their filters; on the 1080p
// fixture they agree to about 50 dB, while a scaler that rounds its boxes to
// whole pixels comes to 30 dB.
constexpr double kMinScaledPsnr = 40.0;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A rectangle of the screen as 32-bit BGRX, from the XWD frame buffer of a
// 24-bit TrueColor screen; empty when the file is not such a picture.
std::vector<uint8_t> ScreenRect(const std::string& path, int x, int y, int width, int height) {
    // Only the rows asked for are read: the screen changes while we read, and
    // the less we read the less often we catch a picture half put up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    uint8_t h[100];
    std::vector<uint8_t> rect;
    if (::pread(fd, h, sizeof h, 0) == ssize_t(sizeof h)) {
        const uint32_t headerSize = BigEndian32(h), depth = BigEndian32(h + 12);
        const uint32_t screenWidth = BigEndian32(h + 16), screenHeight = BigEndian32(h + 20);
        const uint32_t byteOrder = BigEndian32(h + 28), bitsPerPixel = BigEndian32(h + 44);
        const uint32_t bytesPerLine = BigEndian32(h + 48), redMask = BigEndian32(h + 56);
        const uint32_t colours = BigEndian32(h + 76);
        const size_t pixelsAt = size_t(headerSize) + size_t(colours) * 12;
        if (depth == 24 && bitsPerPixel == 32 && byteOrder == 0 && redMask == 0xFF0000 && x >= 0 && y >= 0 &&
            width > 0 && height > 0 && uint32_t(x + width) <= screenWidth &&
            uint32_t(y + height) <= screenHeight) {
            rect.resize(size_t(width) * height * 4);  // little-endian 0x00RRGGBB: B, G, R, X
            for (int row = 0; row < height; ++row) {
                const size_t rowBytes = size_t(width) * 4;
                const off_t at = off_t(pixelsAt + size_t(bytesPerLine) * (y + row) + size_t(x) * 4);
                if (::pread(fd, rect.data() + rowBytes * row, rowBytes, at) != ssize_t(rowBytes)) {
                    rect.clear();
                    break;
                }
            }
        }
    }
    ::close(fd);
    return rect;
}

// The program's command line, on Qt's offscreen platform.
TEST(WindowProgram, CommandLine) {
#ifndef KELVRA_HAVE_WINDOW_PROGRAM
    GTEST_SKIP() << "the window program is not built";
#else
    const std::string program = "QT_QPA_PLATFORM=offscreen " + ShellQuote(KELVRA_WINDOW_PROGRAM);
    const std::string missing = kelvra_test::FixtureDir() + "/no-such-file.mpg";
    const std::string sample = KELVRA_SOURCE_DIR "/samples/sample.mpg";
    const std::string log =
        kelvra_test::FixtureDir() + "/command-line-" + std::to_string(::getpid()) + ".log";
    // A file that cannot be played leaves the window open and empty; once it
    // has said so, SIGTERM ends it, with the status that says it could not
    // be played.
    const std::string playMissing = program + " " + ShellQuote(missing) + " >" + log + " 2>&1 & pid=$!; " +
                                    "for i in $(seq 600); do grep -q '再生できません: ' " + log +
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
             " 2>&1 & pid=$!; for i in $(seq 600); do grep -q '再生できません: ' " + log +
             " && break; sleep 0.1; done; kill $pid; wait $pid; s=$?; cat " + log + "; rm -f " + log +
             "; exit $s",
         2, "kelvra: 再生できません: " + missing + " ("},
        {playMissing, 2, "kelvra: 再生できません: " + missing + " ("},
        // Without a display: one line and status 1, not Qt's abort.
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + ShellQuote(KELVRA_WINDOW_PROGRAM) + " " +
             ShellQuote(sample) + " 2>&1",
         1, "kelvra: cannot open the display (DISPLAY is not set)\n"},
        {"env -u WAYLAND_DISPLAY DISPLAY=:1023 QT_QPA_PLATFORM=xcb " + ShellQuote(KELVRA_WINDOW_PROGRAM) +
             " " + ShellQuote(sample) + " 2>&1",
         1, "kelvra: cannot open the display :1023\n"},
        // --quit-at-end: the program ends by itself once the stream has been shown.
        {"timeout -k 5 60 env " + program + " --quit-at-end " + ShellQuote(sample) + " 2>&1", 0, "kelvra : "},
        {"timeout -k 5 60 env " + program + " --quit-at-end " + ShellQuote(missing) + " 2>&1", 2,
         "kelvra: 再生できません: " + missing + " ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
        if (c.exitCode == 1) {
            EXPECT_EQ(run.output, c.output) << "more than the one line";
        }
    }
#endif
}

// Keys through XTEST, as a keyboard types them, to whatever has the focus.
bool SendKey(const std::string& display, const std::string& window, const std::string& key) {
    return kelvra_test::RunCommand("DISPLAY=" + display + " xdotool windowfocus --sync " + window +
                                   " key --clearmodifiers " + key + " >/dev/null 2>&1")
               .exitCode == 0;
}

// Black as the window paints its bars: the converters never give it for a picture of testsrc2.
bool AllBlack(const std::vector<uint8_t>& bgrx) {
    for (size_t i = 0; i < bgrx.size(); i += 4)
        if (bgrx[i] > 8 || bgrx[i + 1] > 8 || bgrx[i + 2] > 8)
            return false;
    return !bgrx.empty();
}

// Saves a screenshot beside the fixtures, to look at after a run.
void SaveShot(const std::string& name, const std::vector<uint8_t>& bgrx, int width, int height) {
    if (bgrx.size() != size_t(width) * height * 4)
        return;
    const std::string dir = kelvra_test::FixtureDir() + "/screens";
    kelvra_test::RunCommand("mkdir -p " + ShellQuote(dir));
    QImage(bgrx.data(), width, height, width * 4, QImage::Format_RGB32)
        .save(QString::fromStdString(dir + "/" + name + ".png"));
}

// The heights of the menu bar and the status line, measured once on an
// empty window: its client area (640 x 480) is black but for a centred hint.
struct CChrome {
    int menu = 0;
    int status = 0;
};

// kelvra on its own Xvfb, without a window manager ("") or with the named one.
class XvfbPlayer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
#ifndef KELVRA_HAVE_WINDOW_PROGRAM
        GTEST_SKIP() << "the window program is not built";
#else
        for (const char* tool : {"Xvfb", "xwininfo", "xprop", "xdotool"})
            if (!ProgramExists(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        if (!GetParam().empty() && !ProgramExists(GetParam().c_str()))
            GTEST_SKIP() << GetParam() << " is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(server.Start(GetParam())) << "Xvfb (and the window manager) did not start";
        const char* lsan = std::getenv("LSAN_OPTIONS");
        environment = {"DISPLAY=" + server.display, "QT_QPA_PLATFORM=xcb",
                       // Only for sanitizer builds; elsewhere nobody reads it.
                       std::string("LSAN_OPTIONS=") + (lsan != nullptr ? std::string(lsan) + ":" : "") +
                           "suppressions=" KELVRA_SOURCE_DIR "/tests/app/window/lsan_x11.supp"};
        log = server.directory + "/kelvra.log";
        // The pointer is part of the screenshots: out of the way, into the corner.
        kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool mousemove " +
                                std::to_string(kScreenWidth - 1) + " " + std::to_string(kScreenHeight - 1));
#endif
    }

    void TearDown() override {
        if (player.Running()) {
            // SIGTERM closes the playback and the window in order: a clean
            // exit (and, in a sanitizer build, no leak report).
            EXPECT_EQ(player.Terminate(60000), 0) << Log();
        }
    }

    // Files, and options before them, as kelvra's arguments.
    bool Launch(const std::vector<std::string>& files) {
        std::vector<std::string> arguments = {KELVRA_WINDOW_PROGRAM};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return player.Spawn(arguments, environment, log);
    }

    // Polls the window until `done` holds for it (or kelvra ended).
    std::optional<Geometry> WaitForWindow(const std::function<bool(const Geometry&)>& done,
                                          int timeoutMs = kPatienceMs) {
        std::optional<Geometry> found;
        Poll(
            [&] {
                found = FindWindow(server.display);
                return (found && done(*found)) || !player.Running();
            },
            timeoutMs);
        if (found && !done(*found))
            return std::nullopt;
        return found;
    }

    std::string Log() {
        return kelvra_test::RunCommand("cat " + ShellQuote(log)).output;
    }

    std::vector<uint8_t> Shot(const Geometry& g) {
        return ScreenRect(server.FrameBufferPath(), g.x, g.y, g.width, g.height);
    }

    // The screen in `g` once it has stayed the same for `holdMs`; empty if it never did.
    std::vector<uint8_t> Held(const Geometry& g, int holdMs) {
        std::vector<uint8_t> before, after;
        Poll(
            [&] {
                before = Shot(g);
                ::usleep(holdMs * 1000);
                after = Shot(g);
                return before == after;
            },
            kPatienceMs);
        return before == after ? after : std::vector<uint8_t>();
    }

    // The video area of the window where it stands now, while `shaped` holds
    // for it; empty otherwise. A window of the right size may still be moved
    // (placed by the manager, or refitted once its frame is known): a place
    // read once would be shot for ever after.
    std::vector<uint8_t> ShotOfVideoArea(const std::function<bool(const Geometry&)>& shaped) {
        const std::optional<Geometry> now = FindWindow(server.display);
        if (!now || !shaped(*now))
            return {};
        return Shot(VideoArea(*now));
    }

    // The client area of the window without its menu bar and status line.
    Geometry VideoArea(const Geometry& window) {
        const CChrome& c = Chrome();
        return {window.x, window.y + c.menu, window.width, window.height - c.menu - c.status};
    }

    const CChrome& Chrome() {
        static std::optional<CChrome> measured;
        if (measured)
            return *measured;
        CChild empty;
        EXPECT_TRUE(empty.Spawn({KELVRA_WINDOW_PROGRAM}, environment, server.directory + "/empty.log"));
        // Until the window stands where the manager put it at its 640 x 480
        // and is painted: column 2 of its client area then shows the grey
        // menu bar, the black area (the hint is centred) and the grey status
        // line. Found earlier, its geometry may still change and the column
        // show the screen behind it.
        std::optional<Geometry> window;
        CChrome chrome;
        bool whole = false;
        Poll(
            [&] {
                window = FindWindow(server.display);
                if (!window)
                    return !empty.Running();
                const std::vector<uint8_t> pixels = Shot({window->x + 2, window->y, 1, window->height});
                const int rows = int(pixels.size() / 4);
                const auto black = [&](int row) {
                    return AllBlack({pixels.begin() + row * 4, pixels.begin() + row * 4 + 4});
                };
                int first = 0;
                while (first < rows && !black(first))
                    ++first;
                int end = first;
                while (end < rows && black(end))
                    ++end;
                chrome = {first, rows - end};
                whole = window->width == 640 && end - first == 480 && chrome.menu > 0 && chrome.status > 0;
                return whole;
            },
            kPatienceMs);
        EXPECT_TRUE(whole) << "the empty window was not shown whole: " << (window ? window->width : 0)
                           << " wide, menu bar " << chrome.menu << ", status line " << chrome.status;
        if (window)
            SaveShot("empty-window", Shot(*window), window->width, window->height);
        EXPECT_EQ(empty.Terminate(60000), 0);
        EXPECT_GT(chrome.menu, 0) << "no menu bar above the client area";
        EXPECT_GT(chrome.status, 0) << "no status line below the client area";
        measured = chrome;
        return *measured;
    }

    // The best PSNR of the picture shown in `area` against `reference`
    // scaled by the test to the fit of the picture in the area, the fit
    // taken within a pixel either way (the two may round differently).
    double ScaledPsnr(const Geometry& area, const std::vector<uint8_t>& reference, int width, int height,
                      std::string* where = nullptr) {
        const std::vector<uint8_t> shown = Shot(area);
        if (shown.empty())
            return -1;
        const double scale = std::min(double(area.width) / width, double(area.height) / height);
        const int fitWidth = int(std::lround(width * scale)), fitHeight = int(std::lround(height * scale));
        // The window fills an area that its fit misses by up to 3 pixels
        // (a window sized for the picture, rounded on the other side).
        std::vector<std::pair<int, int>> fits;
        for (int w = fitWidth - 1; w <= fitWidth + 1; ++w)
            for (int h = fitHeight - 1; h <= fitHeight + 1; ++h)
                fits.emplace_back(w, h);
        if (std::abs(fitWidth - area.width) <= 3 && std::abs(fitHeight - area.height) <= 3)
            fits.emplace_back(area.width, area.height);
        double best = -1;
        for (const auto& [w, h] : fits) {
            if (w > area.width || h > area.height || w <= 0 || h <= 0)
                continue;
            const int x = (area.width - w) / 2, y = (area.height - h) / 2;
            const std::vector<uint8_t> scaled = kelvra_window_test::ScaleBgrx(reference, width, height, w, h);
            const double psnr = kelvra_window_test::RgbPsnr(shown.data() + (size_t(y) * area.width + x) * 4,
                                                            size_t(area.width) * 4, scaled, w, h);
            if (psnr > best) {
                best = psnr;
                if (where != nullptr)
                    *where = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
            }
        }
        return best;
    }

    CXServer server;
    CChild player;
    std::vector<std::string> environment;
    std::string log;
};

TEST_P(XvfbPlayer, PlaysTheFileNamedOnTheCommandLine) {
    const Fixture fixture = kelvra_window_test::MpegFixture();
    const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(fixture);
    ASSERT_FALSE(reference.empty()) << "kelvra-bench could not decode " << fixture.path;
    const CChrome chrome = Chrome();

    ASSERT_TRUE(Launch({fixture.path}));
    // The title names the file, and the client area is exactly the picture.
    const std::string title = "window-mpeg1-352x240-hue.mpg - kelvra";
    const auto shaped = [&](const Geometry& w) {
        return w.width == fixture.width && w.height - chrome.menu - chrome.status == fixture.height &&
               w.title == title;
    };
    const std::optional<Geometry> window = WaitForWindow(shaped);
    ASSERT_TRUE(window) << Log();

    // At the end of the stream the last picture stays in the client area, 1:1.
    double psnr = -1;
    const bool matched = Poll(
        [&] {
            const std::vector<uint8_t> shown = ShotOfVideoArea(shaped);
            if (!shown.empty())
                psnr = kelvra_window_test::RgbPsnr(shown.data(), size_t(fixture.width) * 4, reference,
                                                   fixture.width, fixture.height);
            return psnr >= kMinPsnr;
        },
        kPatienceMs);
    EXPECT_TRUE(matched) << "screen against the last decoded picture: " << psnr << " dB\n" << Log();
    std::cout << "screen against the last decoded picture: " << psnr << " dB\n";
    EXPECT_TRUE(player.Running()) << "kelvra ended by itself";
}

// The window plays the standard decode unless told --fast: at the end of a
// long group of P pictures the screen shows the standard decode's last
// picture, not the fast design's, which has drifted about 30 dB from it.
TEST_P(XvfbPlayer, PlaysTheStandardDecodeByDefault) {
    const Fixture fixture = kelvra_window_test::DriftFixture();
    const std::vector<uint8_t> standard = kelvra_window_test::LastPictureBgrx(fixture);
    const std::vector<uint8_t> fast = kelvra_window_test::LastPictureBgrx(fixture, "--fast");
    ASSERT_FALSE(standard.empty() || fast.empty()) << "kelvra-bench could not decode " << fixture.path;
    const CChrome chrome = Chrome();
    const auto psnr = [&](const std::vector<uint8_t>& shown, const std::vector<uint8_t>& picture) {
        return shown.empty() ? -1.0
                             : kelvra_window_test::RgbPsnr(shown.data(), size_t(fixture.width) * 4, picture,
                                                           fixture.width, fixture.height);
    };
    for (const bool fastMode : {false, true}) {
        SCOPED_TRACE(fastMode ? "--fast" : "no option");
        ASSERT_TRUE(fastMode ? Launch({"--fast", fixture.path}) : Launch({fixture.path}));
        const auto shaped = [&](const Geometry& w) {
            return w.width == fixture.width && w.height - chrome.menu - chrome.status == fixture.height;
        };
        ASSERT_TRUE(WaitForWindow(shaped)) << Log();
        const std::vector<uint8_t>& expected = fastMode ? fast : standard;
        const std::vector<uint8_t>& other = fastMode ? standard : fast;
        // Played to its end: the timing line, and the last picture on the screen.
        std::vector<uint8_t> shown;
        const bool ended = Poll(
            [&] {
                shown = ShotOfVideoArea(shaped);
                return Log().find("kelvra : ") != std::string::npos && psnr(shown, expected) >= kMinPsnr;
            },
            60000);
        const double toExpected = psnr(shown, expected), toOther = psnr(shown, other);
        std::cout << (fastMode ? "--fast" : "default")
                  << ": screen against the standard decode's last picture " << psnr(shown, standard)
                  << " dB, against the fast design's " << psnr(shown, fast) << " dB\n";
        EXPECT_TRUE(ended) << toExpected << " dB\n" << Log();
        EXPECT_GT(toExpected, toOther + 6) << "the screen is as near the other mode's picture";
        EXPECT_EQ(player.Terminate(60000), 0) << Log();
    }
}

TEST_P(XvfbPlayer, LargePictureFitsTheScreenScalesAndGoesFullscreen) {
    const Fixture fixture = kelvra_window_test::LargeFixture();
    const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(fixture);
    ASSERT_FALSE(reference.empty()) << "kelvra-bench could not decode " << fixture.path;
    const std::string tag = GetParam().empty() ? "no-wm" : GetParam();
    Chrome();

    ASSERT_TRUE(Launch({fixture.path}));
    // Played to its end (the timing line), and any refit after framing done:
    // the window keeps its place and size for a second, its picture shown.
    ASSERT_TRUE(
        Poll([&] { return Log().find("kelvra : ") != std::string::npos || !player.Running(); }, kPatienceMs));
    std::optional<Geometry> window;
    Poll(
        [&] {
            const std::optional<Geometry> before = FindWindow(server.display);
            ::usleep(1000 * 1000);
            window = FindWindow(server.display);
            return before && window && before->x == window->x && before->y == window->y &&
                   before->width == window->width && before->height == window->height &&
                   ScaledPsnr(VideoArea(*window), reference, fixture.width, fixture.height) >= kMinScaledPsnr;
        },
        kPatienceMs);
    ASSERT_TRUE(window) << Log();
    EXPECT_EQ(window->title, "window-mpeg1-1920x1080-texture.mpg - kelvra");

    // The whole window, frame included, is on the screen.
    const Geometry g = *window;
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents =
        kelvra_test::RunCommand("xprop -display " + server.display + " -id " + std::to_string(window->id) +
                                " _NET_FRAME_EXTENTS 2>/dev/null")
            .output;
    std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top,
                &bottom);
    EXPECT_GE(g.x - left, 0);
    EXPECT_GE(g.y - top, 0);
    EXPECT_LE(g.x + g.width + right, kScreenWidth);
    EXPECT_LE(g.y + g.height + bottom, kScreenHeight);
    // Shrunk with its aspect kept: the picture fills the client area.
    const Geometry area = VideoArea(g);
    EXPECT_NEAR(double(area.width) / area.height, 1920.0 / 1080.0, 0.01) << area.width << "x" << area.height;
    std::string where;
    double psnr = ScaledPsnr(area, reference, fixture.width, fixture.height, &where);
    EXPECT_GE(psnr, kMinScaledPsnr) << where;
    std::cout << tag << ": fitted " << area.width << "x" << area.height << ", picture " << where << ": "
              << psnr << " dB\n";
    SaveShot(tag + "-1080p-fitted", Shot(g), g.width, g.height);

    // Resized to 800 x 600: scaled down further, black bars above and below.
    kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool windowsize " +
                            std::to_string(window->id) + " 800 600");
    window = WaitForWindow([](const Geometry& w) { return w.width == 800 && w.height == 600; }, kPatienceMs);
    ASSERT_TRUE(window) << "the window did not take 800 x 600";
    const Geometry small = VideoArea(*window);
    Poll([&] { return ScaledPsnr(small, reference, fixture.width, fixture.height) >= kMinScaledPsnr; },
         kPatienceMs);
    psnr = ScaledPsnr(small, reference, fixture.width, fixture.height, &where);
    EXPECT_GE(psnr, kMinScaledPsnr) << where;
    EXPECT_TRUE(AllBlack(Shot({small.x, small.y + 2, small.width, 1})));
    EXPECT_TRUE(AllBlack(Shot({small.x, small.y + small.height - 3, small.width, 1})));
    std::cout << tag << ": 800x600, picture " << where << ": " << psnr << " dB\n";
    SaveShot(tag + "-1080p-800x600", Shot(*window), 800, 600);

    // F fills the screen with the picture alone; Esc brings the window back.
    ASSERT_TRUE(SendKey(server.display, std::to_string(window->id), "f"));
    window = WaitForWindow(
        [](const Geometry& w) {
            return w.x == 0 && w.y == 0 && w.width == kScreenWidth && w.height == kScreenHeight;
        },
        kPatienceMs);
    ASSERT_TRUE(window) << "F did not fill the screen";
    const Geometry screen{0, 0, kScreenWidth, kScreenHeight};
    Poll([&] { return ScaledPsnr(screen, reference, fixture.width, fixture.height) >= kMinScaledPsnr; },
         kPatienceMs);
    psnr = ScaledPsnr(screen, reference, fixture.width, fixture.height, &where);
    EXPECT_GE(psnr, kMinScaledPsnr) << where;
    EXPECT_TRUE(AllBlack(Shot({0, 2, kScreenWidth, 1})));  // no menu bar: a black bar
    std::cout << tag << ": fullscreen, picture " << where << ": " << psnr << " dB\n";
    SaveShot(tag + "-1080p-fullscreen", Shot(screen), kScreenWidth, kScreenHeight);

    ASSERT_TRUE(SendKey(server.display, std::to_string(window->id), "Escape"));
    window = WaitForWindow([](const Geometry& w) { return w.width == 800 && w.height == 600; }, kPatienceMs);
    EXPECT_TRUE(window) << "Esc did not restore the window";
}

// Pictures whose samples are not square show in their shape: stretched
// wider, never narrower than coded (the sizes mpv and ffplay show).
TEST_P(XvfbPlayer, WideSamplesShowStretchedToTheirShape) {
    const std::string tag = GetParam().empty() ? "no-wm" : GetParam();
    const CChrome chrome = Chrome();
    struct Case {
        Fixture fixture;
        int shownWidth, shownHeight;
        std::string shot;
    } const cases[] = {
        {kelvra_window_test::WideSampleFixture(), 1024, 576, "mpeg1-16x9"},
        {kelvra_window_test::DvdWideFixture(), 853, 480, "vob-16x9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture.path);
        const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(c.fixture);
        ASSERT_FALSE(reference.empty()) << "kelvra-bench could not decode " << c.fixture.path;
        ASSERT_TRUE(Launch({c.fixture.path}));
        const auto shaped = [&](const Geometry& w) {
            return w.width == c.shownWidth && w.height - chrome.menu - chrome.status == c.shownHeight;
        };
        ASSERT_TRUE(WaitForWindow(shaped))
            << "the client area is not " << c.shownWidth << "x" << c.shownHeight << "\n"
            << Log();
        // The last picture, compared with the decode scaled to the shape by the test.
        const std::vector<uint8_t> scaled = kelvra_window_test::ScaleBgrx(
            reference, c.fixture.width, c.fixture.height, c.shownWidth, c.shownHeight);
        double psnr = -1;
        Poll(
            [&] {
                const std::vector<uint8_t> shown = ShotOfVideoArea(shaped);
                if (!shown.empty())
                    psnr = kelvra_window_test::RgbPsnr(shown.data(), size_t(c.shownWidth) * 4, scaled,
                                                       c.shownWidth, c.shownHeight);
                return psnr >= kMinScaledPsnr;
            },
            60000);
        EXPECT_GE(psnr, kMinScaledPsnr) << Log();
        std::cout << tag << ": " << c.shot << " shown at " << c.shownWidth << "x" << c.shownHeight << ": "
                  << psnr << " dB\n";
        const std::optional<Geometry> window = FindWindow(server.display);
        ASSERT_TRUE(window) << Log();
        SaveShot(tag + "-" + c.shot, Shot(*window), window->width, window->height);
        EXPECT_EQ(player.Terminate(60000), 0) << Log();
    }
}

// The index of the decoded picture that `shown` is, or -1 when none is close.
int WhichPicture(const std::vector<uint8_t>& shown, const std::vector<std::vector<uint8_t>>& pictures,
                 int width, int height) {
    int best = -1;
    double bestPsnr = kMinPsnr;
    if (shown.size() != size_t(width) * height * 4)
        return best;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const double psnr =
            kelvra_window_test::RgbPsnr(shown.data(), size_t(width) * 4, pictures[i], width, height);
        if (psnr > bestPsnr) {
            bestPsnr = psnr;
            best = int(i);
        }
    }
    return best;
}

TEST_P(XvfbPlayer, SpacePausesDotStepsOneFrameSpaceResumes) {
    const Fixture fixture = kelvra_window_test::LongFixture();
    const std::vector<std::vector<uint8_t>> pictures = kelvra_window_test::AllPicturesBgrx(fixture);
    ASSERT_EQ(pictures.size(), 200u) << "kelvra-bench could not decode " << fixture.path;
    Chrome();

    ASSERT_TRUE(Launch({fixture.path}));
    std::optional<Geometry> window = WaitForWindow([&](const Geometry& w) {
        return VideoArea(w).width == fixture.width && VideoArea(w).height == fixture.height;
    });
    ASSERT_TRUE(window) << Log();
    const Geometry area = VideoArea(*window);
    const auto shown = [&] { return Shot(area); };
    // The picture once it stays the same for `holdMs`: a key has taken
    // effect and the picture it left is whole on the screen.
    const auto held = [&](int holdMs) { return Held(area, holdMs); };
    // Pause soon after the first pictures: the comparisons below are slow in
    // a sanitizer build, and the stream must not end before they are done.
    ASSERT_TRUE(Poll([&] { return !AllBlack(shown()); }, kPatienceMs));
    ::usleep(300 * 1000);

    // Playing, the picture changes 25 times a second: one that stays for a
    // second has been paused.
    ASSERT_TRUE(SendKey(server.display, std::to_string(window->id), "space"));
    const std::vector<uint8_t> first = held(1000);
    ASSERT_FALSE(first.empty()) << "the picture never stood still";
    ::usleep(1000 * 1000);
    const std::vector<uint8_t> second = shown();
    EXPECT_TRUE(first == second) << "the picture moved while paused";
    const int paused = WhichPicture(second, pictures, fixture.width, fixture.height);
    ASSERT_GE(paused, 0);
    ASSERT_LT(paused, 150) << "the stream was nearly over before the pause";
    SaveShot("paused", Shot(*window), window->width, window->height);

    // "." shows the next picture, and only that one.
    ASSERT_TRUE(SendKey(server.display, std::to_string(window->id), "period"));
    EXPECT_TRUE(Poll([&] { return shown() != second; }, kPatienceMs)) << "no step";
    const std::vector<uint8_t> stepped = held(300);
    EXPECT_EQ(WhichPicture(stepped, pictures, fixture.width, fixture.height), paused + 1);
    ::usleep(700 * 1000);
    EXPECT_TRUE(shown() == stepped) << "more than one picture after one step";
    SaveShot("stepped", Shot(*window), window->width, window->height);

    // Space resumes where it stood: no burst of the pictures due during the
    // pause (more than 3 s of them). A screenshot taken while a picture is
    // being put on the screen is half of each: take a few in a row once the
    // picture moves, and only then compare (slowly, in a sanitizer build).
    ASSERT_TRUE(SendKey(server.display, std::to_string(window->id), "space"));
    EXPECT_TRUE(Poll([&] { return shown() != stepped; }, kPatienceMs)) << "no resume";
    std::vector<std::vector<uint8_t>> shots;
    for (int i = 0; i < 5; ++i, ::usleep(15 * 1000))
        shots.push_back(shown());
    int resumed = -1;
    for (size_t i = 0; i < shots.size() && resumed < 0; ++i)
        resumed = WhichPicture(shots[i], pictures, fixture.width, fixture.height);
    EXPECT_GT(resumed, paused + 1);
    EXPECT_LE(resumed, paused + 1 + 30) << "resumed ahead of where it stood";

    // The timing line says that the run was paused.
    EXPECT_TRUE(Poll([&] { return Log().find("kelvra : ") != std::string::npos; }, kPatienceMs));
    EXPECT_NE(Log().find("(paused "), std::string::npos) << Log();
}

// Seeks with the keys and a click on the bar, paused and playing: the
// screen shows the target picture of kelvra-bench's decode.
TEST_P(XvfbPlayer, SeeksWithTheKeysAndTheBarPausedAndPlaying) {
    const Fixture fixture = kelvra_window_test::LongFixture();
    const std::vector<std::vector<uint8_t>> pictures = kelvra_window_test::AllPicturesBgrx(fixture);
    ASSERT_EQ(pictures.size(), 200u) << "kelvra-bench could not decode " << fixture.path;
    const CChrome& chrome = Chrome();

    ASSERT_TRUE(Launch({fixture.path}));
    std::optional<Geometry> window = WaitForWindow([&](const Geometry& w) {
        return VideoArea(w).width == fixture.width && VideoArea(w).height == fixture.height;
    });
    ASSERT_TRUE(window) << Log();
    const std::string id = std::to_string(window->id);
    const Geometry area = VideoArea(*window);
    const auto shown = [&] { return Shot(area); };
    const auto which = [&](const std::vector<uint8_t>& shot) {
        return WhichPicture(shot, pictures, fixture.width, fixture.height);
    };
    // The picture once it has stood still for `holdMs`.
    const auto held = [&](int holdMs) { return Held(area, holdMs); };
    // Playing: the first picture of a few shots in a row that is whole.
    const auto playingPicture = [&] {
        for (int i = 0; i < 8; ++i, ::usleep(10 * 1000)) {
            const int index = which(shown());
            if (index >= 0)
                return index;
        }
        return -1;
    };
    ASSERT_TRUE(Poll([&] { return !AllBlack(shown()); }, kPatienceMs));
    ASSERT_TRUE(SendKey(server.display, id, "space"));
    ASSERT_FALSE(held(1000).empty()) << "the pause did not hold the picture";

    // Paused: each key shows its target and the picture then stays.
    struct Step {
        const char* key;
        int picture;
    } const steps[] = {
        {"End", 199},                 // the last picture
        {"Left", 74},                 // 7.96 s - 5 s: 2.96 s
        {"comma", 73},                // one back
        {"Right", 198},               // 2.92 s + 5 s: 7.92 s
        {"Home", 0},    {"Up", 199},  // past the end: the last (and the stream has ended)
        {"Down", 0},                  // before the start: the first, still paused
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(SendKey(server.display, id, step.key));
        std::vector<uint8_t> picture;
        EXPECT_TRUE(Poll(
            [&] {
                picture = held(300);
                return which(picture) == step.picture;
            },
            kPatienceMs))
            << "shown: picture " << which(picture);
        ::usleep(500 * 1000);
        EXPECT_TRUE(shown() == picture) << "the picture moved while paused";
    }

    // The bar, under the picture: a click at the middle of the window goes
    // to about two thirds of the stream (the groove ends before the time text).
    const int barY = area.y + area.height + 4;
    const auto click = [&](int x) {
        return kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool mousemove --sync " +
                                       std::to_string(x) + " " + std::to_string(barY) +
                                       " click 1 mousemove " + std::to_string(kScreenWidth - 1) + " " +
                                       std::to_string(kScreenHeight - 1) + " >/dev/null 2>&1")
                   .exitCode == 0;
    };
    ASSERT_GT(chrome.status, 10) << "no room for the bar under the picture";
    ASSERT_TRUE(click(area.x + area.width / 2));
    int clicked = -1;
    std::vector<uint8_t> picture;
    EXPECT_TRUE(Poll(
        [&] {
            picture = held(300);
            clicked = which(picture);
            return clicked > 0;
        },
        kPatienceMs));
    EXPECT_GE(clicked, 100);
    EXPECT_LE(clicked, 170);
    ::usleep(500 * 1000);
    EXPECT_TRUE(shown() == picture) << "the picture moved while paused";
    SaveShot("seek-bar-paused", Shot(*window), window->width, window->height);

    // Playing: Left goes 5 s (125 pictures) back and plays on from there.
    ASSERT_TRUE(SendKey(server.display, id, "space"));
    EXPECT_TRUE(Poll([&] { return shown() != picture; }, kPatienceMs)) << "no resume";
    const int before = playingPicture();
    ASSERT_GE(before, clicked);
    ASSERT_TRUE(SendKey(server.display, id, "Left"));
    int after = -1;
    EXPECT_TRUE(Poll(
        [&] {
            after = playingPicture();
            return after >= 0 && after < before - 60;
        },
        kPatienceMs))
        << "before " << before << ", after " << after;
    EXPECT_GE(after, before - 125);
    EXPECT_LE(after, before - 125 + 40) << "not 5 s back, or a burst after the seek";
    EXPECT_TRUE(Poll([&] { return playingPicture() > after; }, kPatienceMs)) << "it did not play on";

    // A click near the bar's start, playing: from there on.
    ASSERT_TRUE(click(area.x + 12));
    EXPECT_TRUE(Poll(
        [&] {
            after = playingPicture();
            return after >= 0 && after < 30;
        },
        kPatienceMs))
        << "after the click: picture " << after;
    SaveShot("seek-bar-playing", Shot(*window), window->width, window->height);
    EXPECT_TRUE(Poll([&] { return playingPicture() > after; }, kPatienceMs)) << "it did not play on";
}

TEST_P(XvfbPlayer, UnplayableDropShowsAMessageAndTheNextDropPlays) {
#ifndef KELVRA_XDND_DROP
    GTEST_SKIP() << "the drop helper is not built (needs libx11-dev)";
#else
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    const std::string unplayable = kelvra_window_test::NotVideoFixture();
    const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(mpeg);
    ASSERT_FALSE(reference.empty());
    const std::string tag = GetParam().empty() ? "no-wm" : GetParam();
    Chrome();

    ASSERT_TRUE(Launch({}));
    std::optional<Geometry> window = WaitForWindow([](const Geometry&) { return true; });
    ASSERT_TRUE(window) << Log();
    EXPECT_EQ(window->title, "kelvra");
    const Geometry area = VideoArea(*window);
    std::vector<uint8_t> hint;
    Poll([&] { return !AllBlack(hint = Shot(area)); }, kPatienceMs);  // the drop hint
    const auto drop = [&](const std::string& path) {
        return kelvra_test::RunCommand("DISPLAY=" + server.display + " " + ShellQuote(KELVRA_XDND_DROP) +
                                       " " + std::to_string(window->id) + " " + ShellQuote(path))
            .exitCode;
    };

    ASSERT_EQ(drop(unplayable), 0) << "the window did not take the drop";
    EXPECT_TRUE(Poll([&] { return Shot(area) != hint; }, kPatienceMs))
        << "nothing shown for an unplayable file";
    EXPECT_TRUE(Poll([&] { return Log().find("再生できません: " + unplayable + " (") != std::string::npos; },
                     kPatienceMs))
        << Log();
    SaveShot(tag + "-unplayable-drop", Shot(*window), window->width, window->height);
    window = FindWindow(server.display);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "kelvra");

    ASSERT_EQ(drop(mpeg.path), 0);
    // The window takes the picture's size, and the title names the file.
    window = WaitForWindow(
        [&](const Geometry& w) {
            return VideoArea(w).width == mpeg.width && VideoArea(w).height == mpeg.height &&
                   w.title == "window-mpeg1-352x240-hue.mpg - kelvra";
        },
        kPatienceMs);
    ASSERT_TRUE(window) << Log();
    const Geometry played = VideoArea(*window);
    double psnr = -1;
    EXPECT_TRUE(Poll(
        [&] {
            const std::vector<uint8_t> shown = Shot(played);
            if (!shown.empty())
                psnr = kelvra_window_test::RgbPsnr(shown.data(), size_t(mpeg.width) * 4, reference,
                                                   mpeg.width, mpeg.height);
            return psnr >= kMinPsnr;
        },
        kPatienceMs))
        << psnr << " dB";
#endif
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// As a user meets them: the end of a stream and a replay with space, the
// keys' list ("?" as a keyboard types it, with Shift, and F1), the menus
// opened from the keyboard, and the open dialog, after which the window has
// the keys again.
TEST_P(XvfbPlayer, EndOfStreamKeysListMenusAndOpenDialog) {
    const Fixture fixture = kelvra_window_test::MpegFixture();
    const std::vector<uint8_t> last = kelvra_window_test::LastPictureBgrx(fixture);
    ASSERT_FALSE(last.empty()) << "kelvra-bench could not decode " << fixture.path;
    const std::string tag = GetParam().empty() ? "no-wm" : GetParam();
    const CChrome chrome = Chrome();

    ASSERT_TRUE(Launch({fixture.path}));
    const std::optional<Geometry> window = WaitForWindow([&](const Geometry& w) {
        return w.width == fixture.width && w.height - chrome.menu - chrome.status == fixture.height;
    });
    ASSERT_TRUE(window) << Log();
    const std::string id = std::to_string(window->id);
    const Geometry area = VideoArea(*window);
    const auto psnrToLast = [&] {
        const std::vector<uint8_t> shown = Shot(area);
        return shown.empty() ? -1.0
                             : kelvra_window_test::RgbPsnr(shown.data(), size_t(fixture.width) * 4, last,
                                                           fixture.width, fixture.height);
    };
    const auto showsLast = [&] { return psnrToLast() >= kMinPsnr; };
    const auto save = [&](const std::string& name) {
        SaveShot(tag + "-" + name, Shot(*window), window->width, window->height);
    };

    // The end: the timing line, and the last picture stays.
    ASSERT_TRUE(Poll([&] { return Count(Log(), "kelvra : ") == 1 && showsLast(); }, kPatienceMs)) << Log();
    ::usleep(300 * 1000);
    save("end-of-stream");
    EXPECT_TRUE(showsLast());

    // "." and Right at the end change nothing on the screen.
    ASSERT_TRUE(SendKey(server.display, id, "period"));
    ASSERT_TRUE(SendKey(server.display, id, "Right"));
    ::usleep(500 * 1000);
    EXPECT_TRUE(showsLast());

    // The keys' list covers the picture until a key is pressed, and that key
    // does nothing else: space then does not play the stream again.
    for (const char* opener : {"question", "F1"}) {
        SCOPED_TRACE(opener);
        ASSERT_TRUE(SendKey(server.display, id, opener));
        ASSERT_TRUE(Poll([&] { return !showsLast(); }, kPatienceMs)) << "no list over the picture";
        ::usleep(1000 * 1000);
        EXPECT_FALSE(showsLast()) << "the list went by itself";
        save(std::string("keys-list-") + opener);
        ASSERT_TRUE(SendKey(server.display, id, "space"));
        EXPECT_TRUE(Poll(showsLast, kPatienceMs)) << "the list stayed";
    }
    ::usleep(500 * 1000);
    EXPECT_EQ(Count(Log(), "kelvra : "), 1u) << "the key that closed the list played the stream";

    // Space at the end plays it again from its start: another timing line,
    // and the last picture once more.
    ASSERT_TRUE(SendKey(server.display, id, "space"));
    EXPECT_TRUE(Poll([&] { return Count(Log(), "kelvra : ") == 2 && showsLast(); }, kPatienceMs)) << Log();
    save("replayed");

    // Each menu opens from the keyboard where its title is, below the bar.
    for (const char* menu : {"f", "v", "h"}) {
        SCOPED_TRACE(menu);
        const std::vector<uint8_t> before = Shot(area);
        ASSERT_TRUE(SendKey(server.display, id, std::string("alt+") + menu));
        EXPECT_TRUE(Poll([&] { return Shot(area) != before; }, kPatienceMs)) << "no menu opened";
        ::usleep(300 * 1000);
        SaveShot(tag + "-menu-" + menu, Shot({window->x, window->y, 400, 300}), 400, 300);
        ASSERT_TRUE(SendKey(server.display, id, "Escape"));
        EXPECT_TRUE(Poll(showsLast, kPatienceMs)) << "the menu stayed";
    }

    // Ctrl+O: a dialog in Japanese; a file typed into it plays, and then the
    // window has the keys again: q ends the program.
    ASSERT_TRUE(SendKey(server.display, id, "ctrl+o"));
    std::string dialog;
    ASSERT_TRUE(Poll(
        [&] {
            dialog = kelvra_test::RunCommand(
                         "DISPLAY=" + server.display +
                         " xdotool search --onlyvisible --name '動画ファイルを開く' 2>/dev/null")
                         .output;
            return !dialog.empty();
        },
        kPatienceMs))
        << "no open dialog";
    dialog = dialog.substr(0, dialog.find('\n'));
    ::usleep(1000 * 1000);
    SaveShot(tag + "-open-dialog", Shot({0, 0, kScreenWidth, kScreenHeight}), kScreenWidth, kScreenHeight);
    EXPECT_EQ(kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool windowfocus --sync " + dialog +
                                      " type --delay 20 " + ShellQuote(fixture.path) + " >/dev/null 2>&1")
                  .exitCode,
              0);
    ASSERT_TRUE(SendKey(server.display, dialog, "Return"));
    EXPECT_TRUE(Poll([&] { return Count(Log(), "kelvra : ") == 3 && showsLast(); }, kPatienceMs)) << Log();
    // The keys go to whatever has the focus: no windowfocus this time.
    EXPECT_TRUE(Poll(
        [&] {
            return kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool key q >/dev/null 2>&1")
                           .exitCode == 0 &&
                   player.WaitForExit(2000) == 0;
        },
        kPatienceMs))
        << "q after the dialog did not reach the window\n"
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Xvfb, XvfbPlayer, ::testing::Values(std::string(), std::string("openbox")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("NoWindowManager") : info.param;
                         });

}  // namespace
