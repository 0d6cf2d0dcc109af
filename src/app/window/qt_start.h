// Qt ends a program whose platform cannot start (no display, a dead X
// server, a missing plugin) with an abort, status 134, after several lines
// of its own. While the application starts, this holds what Qt says; should
// it fail, one line says why and the program exits with status 1.
#pragma once

#include <string>
#include <vector>

namespace quon {

class CQtStartGuard {
public:
    // Before the QApplication is made.
    CQtStartGuard();
    // Once it exists: Qt's messages go their usual way again, those held
    // first.
    ~CQtStartGuard();
    CQtStartGuard(const CQtStartGuard&) = delete;
    CQtStartGuard& operator=(const CQtStartGuard&) = delete;
};

// The line for a start that failed, from the messages held before Qt's
// fatal one: "kelvra: cannot open the display :0" when the X connection
// failed, else Qt's first reason.
std::string StartFailureLine(const std::vector<std::string>& held, const std::string& fatal);

// Once the application exists: Qt's own texts (the file dialog's, the
// message boxes') in Japanese, as the window's are, from Qt's translations
// (Debian's qt6-translations-l10n). False when they are not installed: those
// texts stay English.
bool InstallJapaneseTranslations();

}  // namespace quon
