/*
 * A guard object swaps Qt's message handler for one that stores text, and its destructor puts the
 * old handler back and prints what was stored. In between, a fatal message ends the process in the
 * handler itself, so the destructor then never runs. The stored list is shared by the handler and
 * the guard under one mutex. The translation loader stands apart from this and needs an
 * application object first.
 */
#include "app/window/qt_start.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace quon {

namespace {

constexpr std::string_view kNoDisplay = "could not connect to display";

std::mutex heldLock;
std::vector<std::string> held;  // guarded by heldLock
// One global slot for the handler to restore, so one guard may exist at a time.
QtMessageHandler previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // As Qt would print it: with its category ("qt.qpa.xcb: ...").
    const std::string text = qFormatLogMessage(type, context, message).toStdString();
    if (type != QtFatalMsg) {
        std::lock_guard<std::mutex> guard(heldLock);
        held.push_back(text);
        return;
    }
    std::string line;
    {
        // The lock covers reading the list, as another thread may still be adding to it.
        std::lock_guard<std::mutex> guard(heldLock);
        line = StartFailureLine(held, text);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    // Qt would abort once this returns; nothing is built yet that must be torn down.
    std::_Exit(1);
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

// A display failure wins wherever it stands in the list; otherwise the first message is used, or
// the fatal one when nothing was held.
std::string StartFailureLine(const std::vector<std::string>& messages, const std::string& fatal) {
    for (const std::string& message : messages) {
        const size_t at = message.find(kNoDisplay);
        if (at == std::string::npos)
            continue;
        // From "qt.qpa.xcb: could not connect to display :0" this keeps " :0", and the two
        // erasures trim it to ":0". A name of spaces alone becomes empty and selects the DISPLAY
        // text.
        std::string name = FirstLine(message.substr(at + kNoDisplay.size()));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        return name.empty() ? "kelvra: cannot open the display (DISPLAY is not set)"
                            : "kelvra: cannot open the display " + name;
    }
    const std::string reason = FirstLine(messages.empty() ? fatal : messages.front());
    return "kelvra: " + (reason.empty() ? std::string("the window system cannot be started") : reason);
}

bool InstallJapaneseTranslations() {
    // The window speaks Japanese whatever the user's locale; so do Qt's dialogs.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The application owns the translator once loaded; after a failed load it is deleted here.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

CQtStartGuard::CQtStartGuard() {
    std::lock_guard<std::mutex> guard(heldLock);
    held.clear();
    previousHandler = qInstallMessageHandler(HoldMessage);
}

CQtStartGuard::~CQtStartGuard() {
    // The handler goes back first, so that no message can join the list after it is emptied.
    qInstallMessageHandler(previousHandler);
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> guard(heldLock);
        // Swapped out under the lock and printed without it. The texts are already formatted, so
        // they go straight to stderr.
        messages.swap(held);
    }
    for (const std::string& message : messages)
        std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace quon
