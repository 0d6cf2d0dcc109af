// Helpers of the tests that run the window program under Xvfb: child
// processes, an X server on a free display with its screen in a file (and a
// window manager on it, if asked), and finding the window.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

extern char** environ;

namespace kelvra_window_test {

using kelvra_test::ShellQuote;

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 1024;

inline bool ProgramExists(const char* name) {
    return kelvra_test::RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1").exitCode == 0;
}

// A child process that is ended (SIGTERM, then reaped) when this goes.
class CChild {
public:
    CChild() = default;
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    ~CChild() { Stop(); }

    bool Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
               const std::string& stderrPath = "") {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            for (const std::string& extra : extraEnvironment)
                replaced |= text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            if (!replaced)
                environment.push_back(text);
        }
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> argv, envp;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Not the test's own stdout: should the test die, children left
        // behind must not keep the runner waiting on its output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (!stderrPath.empty())
            posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            pid = -1;
        return pid > 0;
    }

    bool Running() {
        if (pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }

    void Stop() { Terminate(0); }

    bool Signal(int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

    // Waits up to `timeoutMs` for the child to end by itself: its exit
    // status, 128 + signal, or -1 while it still runs.
    int WaitForExit(int timeoutMs) {
        if (pid <= 0)
            return -1;
        int status = 0;
        for (int waited = 0;; waited += 20) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (waited >= timeoutMs)
                return -1;
            ::usleep(20 * 1000);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // SIGTERM, then waits up to `timeoutMs` (SIGKILL after that). The exit
    // status, 128 + signal, or -1 when it had to be killed.
    int Terminate(int timeoutMs) {
        if (pid <= 0)
            return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        int waited = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (waited >= timeoutMs) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            ::usleep(20 * 1000);
            waited += 20;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid = -1;
};

// Calls `done` every 50 ms until it holds or `timeoutMs` of the clock have
// passed (the time `done` takes counts: under load it can be most of it).
template <typename Predicate>
inline bool Poll(Predicate done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        ::usleep(50 * 1000);
    }
    return done();
}

// Xvfb on a free display number, its screen kept in an XWD file.
class CXServer {
public:
    // `windowManager`: a program started on the server once it runs, or empty.
    bool Start(const std::string& windowManager = "") {
        char pattern[] = "/tmp/kelvra-xvfb-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        directory = pattern;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        const bool spawned = server.Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           screen, "-fbdir", directory, "-nolisten", "tcp", "-noreset"},
                                          {}, directory + "/xvfb.log");
        ::close(fds[1]);
        std::string number;
        if (spawned) {
            // Xvfb writes the display number once it accepts clients.
            pollfd waiting{fds[0], POLLIN, 0};
            char c;
            while (::poll(&waiting, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        if (windowManager.empty())
            return true;
        if (!manager.Spawn({windowManager}, {"DISPLAY=" + display}, directory + "/wm.log"))
            return false;
        // A running manager names itself on the root window, but that comes
        // early in its start: a window mapped before it has taken the windows
        // already there may never be managed (seen with openbox, the window left
        // unmapped). Its list of clients, set once it manages, says it is ready.
        return Poll(
            [&] {
                return kelvra_test::RunCommand(
                           "xprop -display " + display +
                           " -root _NET_SUPPORTING_WM_CHECK _NET_CLIENT_LIST 2>/dev/null | "
                           "grep -q '_NET_CLIENT_LIST(WINDOW)'")
                           .exitCode == 0;
            },
            60000);
    }

    ~CXServer() {
        manager.Stop();
        server.Stop();
        if (!directory.empty())
            kelvra_test::RunCommand("rm -rf " + ShellQuote(directory));
    }

    std::string FrameBufferPath() const { return directory + "/Xvfb_screen0"; }

    // As a crash or a lost remote display does: every client loses its connection.
    void Kill() {
        server.Signal(SIGKILL);
        server.WaitForExit(10000);
    }

    std::string display;
    std::string directory;

private:
    CChild server;
    CChild manager;
};

struct Geometry {
    int x, y, width, height;  // of the client area (inside a window manager's frame)
    unsigned long id = 0;     // the X window
    std::string title{};
};

// kelvra's mapped main window (its WM_CLASS is "kelvra"; its title names the
// file that plays), or nothing.
inline std::optional<Geometry> FindWindow(const std::string& display) {
    const kelvra_test::CommandResult tree =
        kelvra_test::RunCommand("xwininfo -display " + display + " -root -tree 2>/dev/null");
    std::istringstream lines(tree.output);
    std::string line;
    while (std::getline(lines, line)) {
        // 0x200006 "TITLE": ("kelvra" "kelvra")  640x526+0+0  +0+0
        const size_t classAt = line.find("(\"kelvra\" \"kelvra\")");
        const size_t idAt = line.find("0x");
        const size_t open = line.find('"');
        if (classAt == std::string::npos || idAt == std::string::npos || open == std::string::npos)
            continue;
        const size_t close = line.rfind("\":", classAt);
        if (close == std::string::npos || close <= open)
            continue;
        Geometry g{-1, -1, -1, -1};
        g.id = std::strtoul(line.c_str() + idAt, nullptr, 16);
        g.title = line.substr(open + 1, close - open - 1);
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(
            "xwininfo -display " + display + " -id " + std::to_string(g.id) + " 2>/dev/null");
        if (run.exitCode != 0 || run.output.find("IsViewable") == std::string::npos)
            continue;
        std::istringstream fields(run.output);
        std::string field;
        const auto read = [&](const char* name, int* value) {
            const size_t at = field.find(name);
            if (at != std::string::npos)
                *value = std::atoi(field.c_str() + at + std::strlen(name));
        };
        while (std::getline(fields, field)) {
            read("Absolute upper-left X:", &g.x);
            read("Absolute upper-left Y:", &g.y);
            read("Width:", &g.width);
            read("Height:", &g.height);
        }
        if (g.width > 0 && g.height > 0)
            return g;
    }
    return std::nullopt;
}

}  // namespace kelvra_window_test
