// kelvra [FILE]: the window; FILE is opened as if it had been dropped.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/window/main_window.h"
#include "app/window/termination_signals.h"

int main(int argc, char** argv) {
    // Help needs no display: answer it before Qt looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: kelvra [FILE]\n");
            return 0;
        }
    }
    QApplication app(argc, argv);  // takes Qt's own options (-platform, ...) out of argv
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.first().startsWith('-'))) {
        std::fprintf(stderr, "usage: kelvra [FILE]\n");
        return 2;
    }

    quon::QuitOnTerminationSignals();
    quon::CMainWindow window;
    window.show();
    if (!arguments.isEmpty() && !window.OpenFile(arguments.first()))
        std::fprintf(stderr, "kelvra: %s: cannot be played\n", qPrintable(arguments.first()));
    return app.exec();
}
