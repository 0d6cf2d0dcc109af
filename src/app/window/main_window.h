// The main window: a client area that shows the video surface, two commands
// on the menu bar, the accelerators and file drops.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/window/player_texts.h"
#include "pipeline/frame_source.h"

class QEventLoop;
class QMenu;
class QLabel;
class QTimer;

namespace quon {

class CDisplaySurface;
class CPlaybackController;
class CSeekBar;
class CVideoWidget;
class CWindowPresenter;

class CMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Creates the display (presented by this window) and the controller; the
    // client area starts at 640 x 480.
    explicit CMainWindow(QWidget* parent = nullptr);
    // Closes the playback, then destroys the controller and the display.
    ~CMainWindow() override;

    // Opens a file as a drop of that one file does: Open, size the client area
    // to the picture (shrunk to fit the screen), Start. False when nothing
    // plays it: the window then says why, in the client area and on stderr.
    // The file is opened (its sources tried) on a thread of its own while
    // the window goes on handling events: a quit, a close or a new file
    // abandons the opening, which then returns false at once.
    bool OpenFile(const QString& path);
    // True while OpenFile waits for a file's sources.
    bool IsOpening() const { return openingLoop != nullptr; }
    // The last OpenFile returned false because a quit, a close or a later
    // file ended its opening, not because the file cannot be played.
    bool OpeningWasAbandoned() const { return openingAbandoned; }
    // The first local file of a drop is opened; the others are ignored.
    bool OpenDroppedUrls(const QList<QUrl>& urls);

    // Runs a menu or accelerator command by id; unknown ids do nothing.
    void ExecuteCommand(int id);
    QAction* CommandAction(int id) const;

    bool RenderFrames() const { return renderFrames; }
    CVideoWidget* VideoArea() const { return clientArea; }
    // The bar under the picture (hidden with the status line in full screen).
    CSeekBar* SeekBar() const { return seekBar; }
    // Where playback is, or will be once a seek asked for has delivered its
    // target: the base of the next relative seek (100 ns units).
    int64_t Position();
    // Whether a seek can go now: a file that shows its pictures is open (not
    // opening, not in time measurement) and its source seeks.
    bool CanSeekNow();
    // Goes to `time` (clamped to the stream), keeping the pause as it is.
    // False when no seek can go.
    bool SeekTo(int64_t time);
    // How the MPEG-1 decoder decodes the files opened from now on.
    void SetDecodeMode(DecodeMode mode) { decodeMode = mode; }
    void SetDecodeThreads(uint32_t threads);
    // Whether the window closes (and the program ends) once a file has been
    // shown to its end.
    void SetQuitAtEnd(bool quit) { quitAtEnd = quit; }
    QWidget* ClientArea() const;
    QSize ClientSize() const;
    // Resizes the window so that the client area is exactly `size`, keeping
    // the window's top-left corner.
    void SetClientSize(QSize size);

    // The keys' list over the picture (F1, "?"); any key closes it.
    void SetKeysShown(bool shown);
    bool KeysShown() const;
    // The stream has been shown to its end (or an error ended it): the last
    // picture stays, space and Home play it again.
    bool HasEnded();
    // The files opened last, the newest first (kept between runs).
    QStringList RecentFiles() const { return recentFiles; }
    // Fullscreen shows the picture alone: no menu bar, no status line.
    void SetFullscreen(bool on);
    bool IsFullscreen() const { return fullscreen; }
    bool IsPaused() const;
    // The status line's whole text (its tooltip), brought up to date.
    QString StatusText();
    // What the status line shows of it in the window's width.
    QString StatusShown();
    // Ctrl+O asks this for a path (empty: cancelled); by default a file dialog.
    std::function<QString()> chooseFile;

    CPlaybackController* Controller() const { return controller.get(); }
    CDisplaySurface* Display() const { return display.get(); }
    CWindowPresenter* Presenter() const { return presenter.get(); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void LoadRecentFiles();
    void RememberFile(const QString& path);
    void UpdateRecentMenu();
    void ShowVersion();
    void RestoreFocus();
    // OpenFile with the render mode given, sizing the window to the picture or not.
    bool OpenFileAs(const QString& path, bool render, bool sizeToPicture);
    // The open file from its start again.
    void PlayAgain();
    // The seek of a key (Left, Right, Up, Down, End, ",").
    void Seek(int command);
    // The seek bar brought up to date with the position and the duration.
    void UpdateSeekBar();
    QAction* AddCommand(int id, const QString& text);
    void UpdateToggleText();
    void ReportStreamError();
    void ShowOpenFailure(const QString& path);
    void SizeClientToPicture(QSize picture);
    void KeepOnScreen();
    void UpdateStatus();
    // The status line's text, fitted to the window (by FitStatus when `info`
    // is given, else cut), the whole of it as the tooltip.
    void SetStatusLine(const QString& whole, const CStatusInfo* info = nullptr);
    void ChooseAndOpen();
    // Ends the opening in progress, if any: its reads end, its thread is
    // joined, and its OpenFile returns false.
    void AbandonOpening();

    // Destroyed in reverse order: controller, then presenter detached, then display.
    std::unique_ptr<CDisplaySurface> display;
    std::unique_ptr<CWindowPresenter> presenter;
    std::unique_ptr<CPlaybackController> controller;
    CVideoWidget* clientArea = nullptr;
    CSeekBar* seekBar = nullptr;
    // The last seek asked for: its target, while it has not yet been shown.
    bool aimPending = false;
    int64_t aimedTime = 0;
    uint64_t shownAtAim = 0;  // frames shown and seeks done before it was asked for
    uint64_t seeksAtAim = 0;
    QElapsedTimer sinceAim;
    CFrameRate pictureRate{0, 0};  // of the open file, read before it started
    QAction* exitAction = nullptr;
    QAction* toggleAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* measureAction = nullptr;  // 表示's check mark of time measurement
    QMenu* recentMenu = nullptr;
    QStringList recentFiles;
    bool fullscreen = false;
    QRect geometryBeforeFullscreen;
    QLabel* statusLabel = nullptr;
    QString statusWhole;
    QTimer* statusTimer = nullptr;
    // True: frames are shown at their time; false: time measurement. Read by
    // each Open; the file that plays keeps the mode it was opened with.
    bool renderFrames = true;
    bool streamErrorReported = false;
    // Said after the status of the open file (that it gave no picture).
    QString statusNote;
    DecodeMode decodeMode = DecodeMode::kStandard;
    bool quitAtEnd = false;
    bool quitting = false;  // the end was reached with quitAtEnd: closing
    // The opening in progress: its thread, the flag that abandons it (read
    // by the file's reads and the sources), the loop its OpenFile waits in,
    // and a count that tells an OpenFile that a later one took its place.
    std::thread opener;
    std::atomic<bool> abandonOpening{false};
    QEventLoop* openingLoop = nullptr;
    uint64_t openings = 0;
    bool closing = false;
    bool openingAbandoned = false;
};

}  // namespace quon
