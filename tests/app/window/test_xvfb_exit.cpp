// Every way out of the window program ends the process within seconds, under
// Xvfb: the X server dying (Qt's connection handler then calls exit() while
// the pipeline's threads still wait), the termination signals, the exit
// command and closing the window; while a stream plays, once it has ended and
// the renderer waits idle, and with nothing opened.
#include <gtest/gtest.h>

#ifdef KELVRA_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/window/xvfb_support.h"
#include "support/fixtures.h"

namespace {

using kelvra_window_test::CChild;
using kelvra_window_test::CXServer;
using kelvra_window_test::FindWindow;
using kelvra_window_test::Geometry;
using kelvra_window_test::Poll;
using kelvra_window_test::ProgramExists;
using kelvra_window_test::ShellQuote;

// A release build ends in about 0.1 s; the room is for sanitizer builds on a
// loaded machine, whose leak check at exit alone can take seconds.
constexpr int kEndsWithinMs = 10000;

enum class Way { kXServerDies, kTerm, kInterrupt, kHangUp, kExitCommand, kCloseWindow };
enum class State { kPlaying, kEnded, kNothingOpen };

struct ExitCase {
    std::string name;
    Way way;
    State state;
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

std::string LongClip() {
    return kelvra_test::FfmpegFixture(
        "window-exit-20s.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 20 -c:v mpeg1video -f mpeg");
}

std::string ShortClip() {
    return kelvra_test::FfmpegFixture(
        "window-exit-1s.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg1video -f mpeg");
}

// "kelvra : M:SS.mmm" and its line end, somewhere in `text`.
bool HasTimingLine(const std::string& text) {
    const size_t at = text.find("kelvra : ");
    if (at == std::string::npos)
        return false;
    size_t i = at + 9;
    const auto digits = [&](size_t least, size_t most) {
        size_t n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < most) {
            ++i;
            ++n;
        }
        return n >= least;
    };
    const auto literal = [&](char c) { return i < text.size() && text[i++] == c; };
    return digits(1, 10) && literal(':') && digits(2, 2) && literal('.') && digits(3, 3) && literal('\n');
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The player's window once it appears; nothing if the player ends first or
// a minute passes.
std::optional<Geometry> WindowOf(CChild& player, const std::string& display) {
    std::optional<Geometry> window;
    Poll([&] { return (window = FindWindow(display)).has_value() || !player.Running(); }, 60000);
    return window;
}

// The window manager's close: WM_DELETE_WINDOW in a WM_PROTOCOLS message.
bool SendDeleteWindow(const std::string& display, unsigned long window) {
#ifdef KELVRA_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    const bool sent = xcb_flush(connection) > 0;
    xcb_disconnect(connection);
    return sent;
#else
    (void)display;
    (void)window;
    return false;
#endif
}

class WindowExit : public testing::TestWithParam<ExitCase> {};

TEST_P(WindowExit, EndsTheProcessWithinSeconds) {
#ifndef KELVRA_WINDOW_PROGRAM
    GTEST_SKIP() << "the window program is not built";
#else
    const ExitCase& c = GetParam();
    for (const char* tool : {"Xvfb", "xwininfo"})
        if (!ProgramExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    if (c.way == Way::kExitCommand && !ProgramExists("xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh installs it)";
#ifndef KELVRA_HAVE_XCB
    if (c.way == Way::kCloseWindow)
        GTEST_SKIP() << "built without libxcb";
#endif
    const std::string file = c.state == State::kPlaying ? LongClip()
                             : c.state == State::kEnded ? ShortClip()
                                                        : "";

    CXServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment = {
        "DISPLAY=" + server.display, "QT_QPA_PLATFORM=xcb",
        std::string("LSAN_OPTIONS=") + (lsan != nullptr ? std::string(lsan) + ":" : "") +
            "suppressions=" KELVRA_SOURCE_DIR "/tests/app/window/lsan_x11.supp"};
    // Qt's exit() on a lost display skips every destructor, its libraries'
    // caches included: what is still allocated then is no leak of ours.
    // (Only sanitizer builds read these variables.)
    if (c.way == Way::kXServerDies)
        environment.push_back(std::string("ASAN_OPTIONS=") +
                              (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
    const std::string log = server.directory + "/kelvra.log";
    CChild player;
    std::vector<std::string> arguments = {KELVRA_WINDOW_PROGRAM};
    if (!file.empty())
        arguments.push_back(file);
    ASSERT_TRUE(player.Spawn(arguments, environment, log));

    const std::optional<Geometry> window = WindowOf(player, server.display);
    ASSERT_TRUE(window) << "the window did not appear\n" << ReadText(log);
    switch (c.state) {
        case State::kPlaying:
            // Well inside the 20 s of the clip: the decoder and renderer are busy.
            ::usleep(1000 * 1000);
            ASSERT_EQ(ReadText(log).find("kelvra : "), std::string::npos) << "the clip ended already";
            break;
        case State::kEnded: {
            ASSERT_TRUE(Poll([&] { return ReadText(log).find("kelvra : ") != std::string::npos; }, 60000))
                << ReadText(log);
            // The timing line reads as a clock and ends its line.
            const std::string text = ReadText(log);
            EXPECT_TRUE(HasTimingLine(text)) << text;
            ::usleep(500 * 1000);  // the renderer has shown what it held and waits
            break;
        }
        case State::kNothingOpen:
            ::usleep(500 * 1000);
            break;
    }
    ASSERT_TRUE(player.Running()) << ReadText(log);

    switch (c.way) {
        case Way::kXServerDies:
            server.Kill();
            break;
        case Way::kTerm:
            player.Signal(SIGTERM);
            break;
        case Way::kInterrupt:
            player.Signal(SIGINT);
            break;
        case Way::kHangUp:
            player.Signal(SIGHUP);
            break;
        case Way::kExitCommand: {
            // Alt+X: the mnemonic of "アプリケーションの終了(&X)".
            const kelvra_test::CommandResult run =
                kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool windowfocus --sync " +
                                        std::to_string(window->id) + " key alt+x 2>&1");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            break;
        }
        case Way::kCloseWindow:
            ASSERT_TRUE(SendDeleteWindow(server.display, window->id));
            break;
    }
    const auto asked = std::chrono::steady_clock::now();
    int status = -1;
    if (c.way == Way::kCloseWindow) {
        // A close that reaches the window before Qt has set it up is lost, as
        // it would be for a user: close again each second, as a user would.
        for (int waited = 0; status == -1 && waited < kEndsWithinMs; waited += 1000) {
            status = player.WaitForExit(1000);
            if (status == -1)
                SendDeleteWindow(server.display, window->id);
        }
    } else {
        status = player.WaitForExit(kEndsWithinMs);
    }
    ASSERT_NE(status, -1) << "kelvra still runs " << kEndsWithinMs << " ms later\n" << ReadText(log);
    RecordProperty("ended_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - asked)
                                                          .count()));
    // Qt ends the program with status 1 when its display goes; every other
    // way out is an orderly one.
    if (c.way != Way::kXServerDies) {
        EXPECT_EQ(status, 0) << ReadText(log);
    }
    EXPECT_LT(status, 128) << "ended by a signal\n" << ReadText(log);
    const std::string text = ReadText(log);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line of stderr has no line end:\n" << text;
#endif
}

std::vector<ExitCase> AllCases() {
    const struct {
        const char* name;
        Way way;
    } ways[] = {
        {"XServerDies", Way::kXServerDies}, {"Sigterm", Way::kTerm},
        {"Sigint", Way::kInterrupt},        {"Sighup", Way::kHangUp},
        {"ExitCommand", Way::kExitCommand}, {"CloseWindow", Way::kCloseWindow},
    };
    const struct {
        const char* name;
        State state;
    } states[] = {
        {"WhilePlaying", State::kPlaying},
        {"AfterTheEnd", State::kEnded},
        {"WithNothingOpen", State::kNothingOpen},
    };
    std::vector<ExitCase> cases;
    for (const auto& w : ways)
        for (const auto& s : states)
            cases.push_back({std::string(w.name) + s.name, w.way, s.state});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowExit, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// A 1920x1080 stream on 8 decoder threads, paused, stepped and closed while
// pictures are in flight: every worker stops and the process ends within a
// second of the close (a release build).
TEST(WindowExitThreads, ClosingA1080pStreamPausedAndSteppedOn8ThreadsEndsItAll) {
#if !defined(KELVRA_WINDOW_PROGRAM) || !defined(KELVRA_HAVE_XCB)
    GTEST_SKIP() << "the window program is not built, or built without libxcb";
#else
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool"})
        if (!ProgramExists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    const std::string file = kelvra_test::FfmpegFixture(
        "window-exit-1080p.mpg",
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 8 -c:v mpeg1video -b:v 15M -bf 2 -g 12 -f mpeg");
    CXServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    const std::string log = server.directory + "/kelvra.log";
    CChild player;
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::vector<std::string> environment = {
        "DISPLAY=" + server.display, "QT_QPA_PLATFORM=xcb",
        std::string("LSAN_OPTIONS=") + (lsan != nullptr ? std::string(lsan) + ":" : "") +
            "suppressions=" KELVRA_SOURCE_DIR "/tests/app/window/lsan_x11.supp"};
    ASSERT_TRUE(player.Spawn({KELVRA_WINDOW_PROGRAM, "--threads=8", file}, environment, log));
    const std::optional<Geometry> window = WindowOf(player, server.display);
    ASSERT_TRUE(window) << "the window did not appear\n" << ReadText(log);
    const auto key = [&](const char* name) {
        return kelvra_test::RunCommand("DISPLAY=" + server.display + " xdotool windowfocus --sync " +
                                       std::to_string(window->id) + " key --clearmodifiers " + name +
                                       " >/dev/null 2>&1")
                   .exitCode == 0;
    };
    ::usleep(1000 * 1000);
    ASSERT_TRUE(key("space"));  // pause
    ::usleep(300 * 1000);
    ASSERT_TRUE(key("period"));  // one step
    ::usleep(300 * 1000);
    ASSERT_TRUE(key("space"));  // and on
    ::usleep(500 * 1000);
    ASSERT_TRUE(player.Running()) << ReadText(log);
    ASSERT_EQ(ReadText(log).find("kelvra : "), std::string::npos) << "the stream ended already";
    ASSERT_TRUE(SendDeleteWindow(server.display, window->id));
    const auto asked = std::chrono::steady_clock::now();
    int status = -1;
    for (int waited = 0; status == -1 && waited < kEndsWithinMs; waited += 1000) {
        status = player.WaitForExit(1000);
        if (status == -1)
            SendDeleteWindow(server.display, window->id);
    }
    ASSERT_NE(status, -1) << "kelvra still runs " << kEndsWithinMs << " ms later\n" << ReadText(log);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
            .count();
    // How soon is measured, not asserted: a loaded machine may take seconds;
    // a worker that never stops is caught by the bound above.
    RecordProperty("ended_after_ms", static_cast<int>(took));
    std::cout << "ended " << took << " ms after the close\n";
    EXPECT_EQ(status, 0) << ReadText(log);
    const std::string text = ReadText(log);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
#endif
}

}  // namespace
