// kelvra [--fast|--exact] [--quit-at-end] [FILE]: the window; FILE is opened as if it had been dropped.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/window/key_map.h"
#include "app/window/main_window.h"
#include "app/window/qt_start.h"
#include "app/window/termination_signals.h"
#include "app/window/window_options.h"

#ifndef KELVRA_VERSION
#define KELVRA_VERSION "unknown"
#endif

namespace {

// A file named on the command line could not be played.
constexpr int kUnplayableStatus = 2;

}  // namespace

int main(int argc, char** argv) {
    // Checked before Qt starts: help and usage errors need no display.
    quon::CWindowOptions options;
    std::string error;
    if (!quon::ParseWindowOptions(std::vector<std::string>(argv, argv + argc), &options, &error)) {
        std::fprintf(stderr, "kelvra: %s\n%s\nRun 'kelvra --help' for more.\n", error.c_str(),
                     quon::kWindowUsage);
        return 2;
    }
    if (options.help) {
        std::fputs((quon::WindowHelp() + "\n" + quon::KeysHelpText()).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kelvra %s\n", KELVRA_VERSION);
        return 0;
    }

    // Qt sees only its own options; it keeps pointers into them for the whole run.
    std::vector<char*> qtArgv;
    for (std::string& arg : options.qtArguments)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgv.size()) - 1;
    std::optional<quon::CQtStartGuard> startGuard(std::in_place);
    QApplication app(qtArgc, qtArgv.data());
    startGuard.reset();
    quon::InstallJapaneseTranslations();

    quon::QuitOnTerminationSignals();
    quon::CMainWindow window;
    window.SetDecodeMode(options.decodeMode);
    window.SetDecodeThreads(options.threads);
    window.SetQuitAtEnd(options.quitAtEnd);
    window.show();
    // A file that cannot be played is reported by the window, there and on
    // stderr, as a dropped one is; the window stays for the next drop, and
    // the program's status says so once it ends. The file is opened once the
    // event loop runs, so that a quit while it opens ends the loop.
    const QString file = QString::fromLocal8Bit(options.file.c_str());
    bool unplayable = false;
    if (!file.isEmpty())
        QTimer::singleShot(0, &window, [&window, &unplayable, &options, file] {
            // A quit or a close while it opened is no verdict on the file.
            unplayable = !window.OpenFile(file) && !window.OpeningWasAbandoned();
            if (unplayable && options.quitAtEnd)
                QCoreApplication::exit(kUnplayableStatus);
        });
    const int status = app.exec();
    return unplayable && status == 0 ? kUnplayableStatus : status;
}
