// The main window on Qt's offscreen platform: start-up, menu bar, commands,
// accelerators and file drops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <optional>

#ifdef KELVRA_HAVE_QTEST
#include <QTest>
#endif

#include "app/playback_controller.h"
#include "app/window/commands.h"
#include "app/window/main_window.h"
#include "app/window/qt_start.h"
#include "app/window/seek_bar.h"
#include "app/window/window_presenter.h"
#include "app/window/window_test_support.h"
#include "display/display_surface.h"
#include "support/fixtures.h"

namespace {

using kelvra_window_test::Fixture;
using kelvra_window_test::Utf8;
using kelvra_window_test::WaitUntil;
using quon::CMainWindow;

TEST(MainWindow, StartsWithTitleIconClientSizeMenusAndTheTwoMenuBarCommands) {
    CMainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "kelvra");
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.ClientSize(), QSize(640, 480));
    EXPECT_TRUE(window.RenderFrames());

    // The menus first, where a click is expected to open one; then the two
    // commands the window has always had, directly on the bar.
    const QList<QAction*> items = window.menuBar()->actions();
    // An ASSERT, since the checks below index the list up to 4 and must not run on a shorter one.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), Utf8("ファイル(&F)"));
    EXPECT_EQ(items[1]->text(), Utf8("表示(&V)"));
    EXPECT_EQ(items[2]->text(), Utf8("ヘルプ(&H)"));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(items[i]->menu(), nullptr) << i;
    EXPECT_EQ(items[3]->text(), Utf8("時間計測(&R)"));
    // The action carries its command number as data, so the number can be checked apart from the
    // Japanese text.
    EXPECT_EQ(items[3]->data().toInt(), 32773);
    EXPECT_EQ(items[3]->menu(), nullptr);
    EXPECT_EQ(items[4]->text(), Utf8("アプリケーションの終了(&X)"));
    EXPECT_EQ(items[4]->data().toInt(), 105);
    EXPECT_EQ(items[4]->menu(), nullptr);

    // The client area is the whole window between the menu bar and the seek
    // bar, which sits on the status line.
    EXPECT_EQ(window.ClientArea()->mapTo(&window, QPoint(0, 0)), QPoint(0, window.menuBar()->height()));
    ASSERT_GT(window.SeekBar()->height(), 0);
    // mapTo gives the bar's top left corner in window coordinates: below the menu bar and the 480
    // rows of the client area, with no gap between them.
    EXPECT_EQ(window.SeekBar()->mapTo(&window, QPoint(0, 0)), QPoint(0, window.menuBar()->height() + 480));
    EXPECT_EQ(window.SeekBar()->width(), 640);
    EXPECT_EQ(window.size(), QSize(640, 480 + window.menuBar()->height() + window.SeekBar()->height() +
                                            window.statusBar()->height()));
}

TEST(MainWindow, ItsDisplayIsReadyOnceShown) {
    CMainWindow window;
    window.show();
    EXPECT_TRUE(window.Display()->IsReady());
}

// The text names the mode a use would switch to, so it is the opposite of the state: with
// rendering on it offers time measurement, with rendering off it offers drawing. Three uses go on,
// off, on, off and end at "描画する(&R)".
TEST(MainWindow, ToggleTextNamesTheModeItSwitchesTo) {
    struct Case {
        int uses;
        bool renderFrames;
        const char* text;
    };
    const Case cases[] = {
        {0, true, "時間計測(&R)"},
        {1, false, "描画する(&R)"},
        {2, true, "時間計測(&R)"},
        {3, false, "描画する(&R)"},
    };
    for (const Case& c : cases) {
        CMainWindow window;
        // Index 3 is the first command after the three menus. value() gives a null pointer for an
        // index out of range, which the ASSERT below catches.
        QAction* toggle = window.menuBar()->actions().value(3);
        ASSERT_NE(toggle, nullptr);
        for (int i = 0; i < c.uses; ++i)
            toggle->trigger();  // as a click on the menu bar does
        EXPECT_EQ(toggle->text(), Utf8(c.text)) << c.uses << " uses";
        EXPECT_EQ(window.RenderFrames(), c.renderFrames) << c.uses << " uses";
    }
}

// Plays the same file twice in one window with the toggle used in between. The presenter's running
// count tells the two playbacks apart: it must grow in the first and stand still in the second.
TEST(MainWindow, ToggleChangesOnlyTheNextOpen) {
    // Theora honours the flag (the MPEG-1 decoder always presents).
    const Fixture theora = kelvra_window_test::TheoraFixture();
    CMainWindow window;
    window.show();
    quon::CPlaybackController* controller = window.Controller();
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(theora.path)));
    // The toggle comes after OpenFile on purpose: the playback already under way must not take up
    // the new mode.
    window.ExecuteCommand(quon::kCommandToggleRender);
    ASSERT_FALSE(window.RenderFrames());
    // The file that plays keeps the mode it was opened with: its pictures are shown.
    ASSERT_TRUE(WaitUntil([&] { return controller->HasDecodingEnded(); }, 30000));
    // Closing tears the pipeline down before the count is read, so that no late picture of the
    // first file can be counted against the second.
    controller->Close();
    const uint64_t shown = window.Presenter()->FramesWritten();
    EXPECT_GT(shown, 0u);

    // The next file is decoded for time measurement only: nothing reaches the display.
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(theora.path)));
    ASSERT_TRUE(WaitUntil([&] { return controller->HasDecodingEnded(); }, 30000));
    controller->Close();
    // The presenter belongs to the window and counts on over both files, so an unchanged total
    // means that the second playback wrote nothing.
    EXPECT_EQ(window.Presenter()->FramesWritten(), shown);
}

TEST(MainWindow, CommandExitEndsTheProgram) {
    CMainWindow window;
    window.show();
    QAction* exit = window.menuBar()->actions().value(4);
    ASSERT_NE(exit, nullptr);
    // A stuck loop fails the test instead of hanging it.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    // A zero timer fires only once the event loop runs, so the command is given inside exec() and
    // has a loop to end. The result tells the two ways out apart: 0 from the command, 99 from the
    // timeout above.
    QTimer::singleShot(0, exit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, AcceleratorsGiveCommand104WhichChangesNothing) {
#ifndef KELVRA_HAVE_QTEST
    GTEST_SKIP() << "QtTest is not available";
#else
    CMainWindow window;
    window.show();
    window.activateWindow();
    // Qt matches shortcuts against the active window, so key clicks sent before the activation
    // could be lost and the count below would come out short.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* about = window.CommandAction(quon::kCommandAbout);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->data().toInt(), 104);
    // Counts the triggers of the action itself. This proves that the keys reached the command,
    // which the unchanged window could not show.
    QSignalSpy triggered(about, &QAction::triggered);

    QTest::keyClick(&window, Qt::Key_Question, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_Slash, Qt::AltModifier);
    EXPECT_EQ(triggered.count(), 2);

    // Nothing visible happens.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.ClientSize(), QSize(640, 480));
    EXPECT_TRUE(window.RenderFrames());
    EXPECT_EQ(window.CommandAction(quon::kCommandToggleRender)->text(), Utf8("時間計測(&R)"));
    EXPECT_FALSE(window.Controller()->IsOpen());
#endif
}

// Sends a drop of `urls` to the window, as the window system does.
void Drop(CMainWindow* window, const QList<QUrl>& urls) {
    // Lives on the stack, which is enough because sendEvent delivers both events before it
    // returns; the events only point to it.
    QMimeData data;
    data.setUrls(urls);
    const QPointF inside(window->width() / 2.0, window->height() / 2.0);
    // A drag enter comes ahead of the drop, as in a real drag, so the window's accepting of the
    // drag is run through as well.
    QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
}

TEST(MainWindow, DropOpensTheFirstLocalFileAndSizesTheClientArea) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    const Fixture theora = kelvra_window_test::TheoraFixture();
    const std::string text = kelvra_window_test::NotVideoFixture();
    const auto local = [](const std::string& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path));
    };

    // `before` and `opened` are optional: an empty `before` starts from a window that has played
    // nothing, an empty `opened` means that the drop must leave nothing open.
    struct Case {
        const char* name;
        std::optional<Fixture> before;  // played before the drop
        QList<QUrl> drop;
        std::optional<Fixture> opened;  // what plays after it, if anything
    };
    // The first local file alone decides. With the text file ahead of the MPEG file the drop plays
    // nothing, although the second file would play; a remote URL ahead of the Theora file does not
    // count as the first.
    const Case cases[] = {
        {"three files: only the first plays", {}, {local(mpeg.path), local(theora.path), local(text)}, mpeg},
        {"a second drop replaces the first", mpeg, {local(theora.path), local(mpeg.path)}, theora},
        {"remote urls are passed over",
         {},
         {QUrl("https://example.invalid/a.mpg"), local(theora.path)},
         theora},
        {"no source accepts it: window unchanged", {}, {local(text), local(mpeg.path)}, {}},
        {"unplayable after a playback: size kept", mpeg, {local(text)}, {}},
        {"a file that does not exist", {}, {local(text + ".missing")}, {}},
        {"nothing local", {}, {QUrl("https://example.invalid/a.mpg")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that neither the size nor the open file of one case
        // carries over to the next.
        CMainWindow window;
        window.move(120, 80);
        window.show();
        if (c.before) {
            ASSERT_TRUE(window.OpenFile(QString::fromStdString(c.before->path)));
        }
        // Taken after the `before` file has set its size, so the comparisons below show the effect
        // of the drop alone.
        const QPoint topLeft = window.pos();
        const QSize sizeBefore = window.ClientSize();

        Drop(&window, c.drop);

        quon::CPlaybackController* controller = window.Controller();
        if (c.opened) {
            EXPECT_TRUE(controller->IsOpen());
            EXPECT_EQ(controller->fileName, c.opened->path);
            // A picture narrower than the menu bar's two items gets bars beside it.
            EXPECT_EQ(window.ClientSize(),
                      QSize(std::max(c.opened->width, window.minimumWidth()), c.opened->height));
        } else {
            // Holds also where a file played before the drop: the refused file closes it, yet the
            // client area keeps the size that the earlier file gave it.
            EXPECT_FALSE(controller->IsOpen());
            EXPECT_EQ(window.ClientSize(), sizeBefore);
        }
        EXPECT_EQ(window.pos(), topLeft);
        // The menu bar is still whole above the client area, the seek bar and
        // the status line below it.
        EXPECT_EQ(window.height(), window.ClientSize().height() + window.menuBar()->height() +
                                       window.SeekBar()->height() + window.statusBar()->height());
    }
}

// Collects what is written on fd 2 while it lives.
class CStderrCapture {
public:
    // Redirects the descriptor, not the stream object, so that text written by any route to fd 2
    // is caught. The process number in the name keeps test programs running side by side out of
    // each other's file.
    CStderrCapture() : path(kelvra_test::FixtureDir() + "/stderr-" + std::to_string(::getpid()) + ".txt") {
        // Sends on what is still buffered while fd 2 leads to the old place, or it would end up in
        // the captured text.
        std::fflush(stderr);
        // Keeps the old target open under another number, since dup2 below closes what fd 2
        // referred to; Restore puts it back from here.
        saved = ::dup(2);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, 2);
        ::close(file);
    }
    ~CStderrCapture() {
        Restore();
        ::unlink(path.c_str());
    }
    // May be called more than once: the first call sets `saved` to -1 and later ones return at
    // once. A test can thus end the capture early and leave the destructor only the file to
    // remove.
    void Restore() {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    // Reads the file afresh at each call, so it can be polled while the capture still runs, and it
    // still works after Restore, until the destructor removes the file.
    std::string Text() const {
        const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string path;
    int saved = -1;
};

TEST(MainWindow, StreamErrorGoesToStderrAndTheWindowGoesOn) {
    // A picture of the fixture re-typed as a D picture: accepted at opening,
    // the decoder stops at that picture with its error.
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    const std::string damaged = kelvra_window_test::DPictureFixture("window-d-picture");
    ASSERT_FALSE(damaged.empty()) << "the fixture has too few pictures";

    CMainWindow window;
    window.show();
    // Has to start before OpenFile, because the error may be reported as soon as the file plays.
    CStderrCapture capture;
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(damaged)));
    const std::string expected = "kelvra: " + damaged + ": Not supported - D Frame\n";
    EXPECT_TRUE(WaitUntil([&] { return capture.Text().find(expected) != std::string::npos; }, 30000));
    // The condition is never true, so this just lets the window's events run for the 500 ms; the
    // result is of no interest.
    WaitUntil([] { return false; }, 500);  // a second report would come by now
    capture.Restore();
    const std::string text = capture.Text();
    // The first and the last place of the message are the same only if it does not occur twice.
    // That it occurs at all is checked by the wait above.
    EXPECT_EQ(text.find(expected), text.rfind(expected)) << "reported more than once:\n" << text;
    ::unlink(damaged.c_str());

    // The window still plays the next file.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(window.OpenFile(QString::fromStdString(mpeg.path)));
    EXPECT_EQ(window.ClientSize(), QSize(mpeg.width, mpeg.height));
    EXPECT_TRUE(WaitUntil([&] { return window.Controller()->HasDecodingEnded(); }, 30000));
    std::string error;
    EXPECT_FALSE(window.Controller()->GetStreamError(&error)) << error;
}

}  // namespace

namespace {

// Compares the whole title with its "&" mnemonic. Gives a null pointer if no item has that title,
// and also if the item is a plain command without a menu.
QMenu* MenuNamed(CMainWindow* window, const char* title) {
    for (QAction* item : window->menuBar()->actions())
        if (item->text() == Utf8(title))
            return item->menu();
    return nullptr;
}

// Separators become "--", so that one list comparison covers the order of the items and the places
// of the separators.
QStringList Texts(QMenu* menu) {
    QStringList texts;
    for (QAction* item : menu->actions())
        texts.append(item->isSeparator() ? QStringLiteral("--") : item->text());
    return texts;
}

}  // namespace

TEST(MainWindow, MenusHoldTheCommandsWithTheirKeysAndStates) {
    CMainWindow window;
    window.show();
    QMenu* file = MenuNamed(&window, "ファイル(&F)");
    QMenu* view = MenuNamed(&window, "表示(&V)");
    QMenu* help = MenuNamed(&window, "ヘルプ(&H)");
    ASSERT_TRUE(file && view && help);
    EXPECT_EQ(Texts(file),
              QStringList({Utf8("開く…(&O)"), Utf8("最近使ったファイル(&R)"), "--", Utf8("終了(&Q)")}));
    EXPECT_EQ(Texts(view), QStringList({Utf8("全画面表示(&F)"), Utf8("時間計測モード(&T)")}));
    EXPECT_EQ(Texts(help), QStringList({Utf8("キー一覧(&K)"), Utf8("バージョン情報(&A)")}));
    // The items that have keys are the keys' own actions, showing the key
    // the menu names: one binding each, never two that cancel out.
    EXPECT_EQ(file->actions()[0], window.CommandAction(quon::kCommandOpen));
    EXPECT_EQ(file->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(file->actions()[3], window.CommandAction(quon::kCommandQuit));
    EXPECT_EQ(file->actions()[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(view->actions()[0], window.CommandAction(quon::kCommandToggleFullscreen));
    EXPECT_EQ(help->actions()[0], window.CommandAction(quon::kCommandShowKeys));
    EXPECT_EQ(help->actions()[0]->shortcut(), QKeySequence(Qt::Key_F1));

    // The check marks follow the states, whichever way they change.
    QAction* full = view->actions()[0];
    QAction* measure = view->actions()[1];
    EXPECT_FALSE(full->isChecked());
    EXPECT_FALSE(measure->isChecked());
    full->trigger();
    EXPECT_TRUE(window.IsFullscreen());
    EXPECT_TRUE(full->isChecked());
    // Leaves fullscreen by the command and not by the menu item, so the check mark can only be
    // cleared by following the window's state.
    window.ExecuteCommand(quon::kCommandLeaveFullscreen);
    EXPECT_FALSE(full->isChecked());
    measure->trigger();
    EXPECT_FALSE(window.RenderFrames());
    EXPECT_TRUE(measure->isChecked());
    EXPECT_EQ(window.CommandAction(quon::kCommandToggleRender)->text(), Utf8("描画する(&R)"));
    // The bar's command and the menu's item are two actions on one state, with opposite senses:
    // the item is checked while RenderFrames() is false. One is used here and the other must
    // follow.
    window.CommandAction(quon::kCommandToggleRender)->trigger();
    EXPECT_TRUE(window.RenderFrames());
    EXPECT_FALSE(measure->isChecked());
}

TEST(MainWindow, RecentFilesAreKeptAndOpenFromTheMenu) {
    const Fixture mpeg = kelvra_window_test::MpegFixture();
    const Fixture theora = kelvra_window_test::TheoraFixture();
    // The list is compared as strings, so the paths are made absolute first.
    const QString mpegPath = QFileInfo(QString::fromStdString(mpeg.path)).absoluteFilePath();
    const QString theoraPath = QFileInfo(QString::fromStdString(theora.path)).absoluteFilePath();
    {
        // The block ends this window's life before the next one is made, so the second window can
        // know the files only from what was stored.
        CMainWindow window;
        ASSERT_TRUE(window.OpenFile(mpegPath));
        ASSERT_TRUE(window.OpenFile(theoraPath));
        ASSERT_TRUE(window.OpenFile(mpegPath));
        // Opening MPEG, Theora, MPEG gives MPEG, Theora: a file opened again moves to the front
        // and is not listed twice. Only the first two entries are compared, as files opened
        // earlier may follow them.
        EXPECT_EQ(window.RecentFiles().mid(0, 2), QStringList({mpegPath, theoraPath}));
        EXPECT_FALSE(window.OpenFile(QString::fromStdString(kelvra_window_test::NotVideoFixture())));
        EXPECT_EQ(window.RecentFiles().mid(0, 2), QStringList({mpegPath, theoraPath}))
            << "a file that did not play";
    }
    // A new window (a new run) has them, and its menu opens them.
    CMainWindow window;
    EXPECT_EQ(window.RecentFiles().mid(0, 2), QStringList({mpegPath, theoraPath}));
    // The recent files are found by being the File menu's item with a menu of its own, not by
    // their title.
    QMenu* recent = nullptr;
    for (QAction* item : MenuNamed(&window, "ファイル(&F)")->actions())
        if (item->menu() != nullptr)
            recent = item->menu();
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->isEnabled());
    // Index 1 is the entry numbered 2, here the Theora file; the numbers in the texts start at 1
    // and serve as mnemonics.
    QAction* second = recent->actions().value(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), Utf8("&2 ") + QFileInfo(theoraPath).fileName());
    EXPECT_EQ(second->toolTip(), theoraPath);
    second->trigger();
    EXPECT_EQ(window.windowTitle(), QFileInfo(theoraPath).fileName() + " - kelvra");
    // Opening from the menu counts as a use too, so the second entry is now the first.
    EXPECT_EQ(window.RecentFiles().value(0), theoraPath);
}

TEST(MainWindow, QtsOwnTextsAreJapanese) {
    // Has to come first: translate() returns the source text where no translation is installed,
    // and the checks below would then see the English words.
    ASSERT_TRUE(quon::InstallJapaneseTranslations())
        << "Qt's Japanese translations are missing (Debian: qt6-translations-l10n; scripts/install-deps.sh)";
    // The texts of the file dialog's buttons and fields.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), Utf8("キャンセル"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), Utf8("アドレス:"));
}
