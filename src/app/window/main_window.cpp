#include "app/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <string>

#include "app/playback_controller.h"
#include "app/window/commands.h"
#include "app/window/key_map.h"
#include "app/window/player_texts.h"
#include "app/window/seek_bar.h"
#include "app/window/video_widget.h"
#include "app/window/window_presenter.h"
#include "base/debug_output.h"
#include "display/display_surface.h"

// Resources compiled into the static library are registered by hand, since
// nothing else refers to them and the linker would drop them.
static void InitWindowResources() {
    Q_INIT_RESOURCE(kelvra);
}

namespace quon {

namespace {

constexpr int kStreamErrorPollMs = 200;
constexpr int kStatusUpdateMs = 100;
constexpr int kRefitAfterFramingMs = 300;
constexpr int kFullscreenByHandMs = 400;
constexpr int kMaxRecentFiles = 8;
constexpr int64_t kSecond = 10000000;  // 100 ns units
constexpr int64_t kShortSeek = 5 * kSecond;
constexpr int64_t kLongSeek = 60 * kSecond;
// Past the end of any stream, yet far from where a source's arithmetic on
// times could overflow: End's target while the duration is not known.
constexpr int64_t kPastAnyEnd = int64_t(100) * 24 * 3600 * kSecond;
// A seek whose target has not been shown within this long (it reached no
// picture) no longer stands for the position.
constexpr int kSeekSettleMs = 1000;
// The status bar's own margins around its label.
constexpr int kStatusMargin = 12;
// $XDG_CONFIG_HOME/kelvra/kelvra.conf keeps the recent files.
const QString kSettingsOwner = QStringLiteral("kelvra");

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/kelvra/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The local files of a drop, in drop order.
QStringList LocalFiles(const QList<QUrl>& urls) {
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url.toLocalFile());
    return files;
}

}  // namespace

CMainWindow::CMainWindow(QWidget* parent) : QMainWindow(parent) {
    InitWindowResources();
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(ApplicationIcon());

    // The picture, and the seek bar under it.
    QWidget* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    clientArea = new CVideoWidget(centre);
    column->addWidget(clientArea, 1);
    seekBar = new CSeekBar(centre);
    column->addWidget(seekBar);
    setCentralWidget(centre);
    connect(seekBar, &CSeekBar::seekRequested, this, [this](int64_t time) { SeekTo(time); });

    exitAction = AddCommand(kCommandExit, QString::fromUtf8(kExitText));
    toggleAction = AddCommand(kCommandToggleRender, QString());
    // The accelerators belong to the window, not to a menu.
    aboutAction = AddCommand(kCommandAbout, QString());
    aboutAction->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_Question), QKeySequence(Qt::ALT | Qt::Key_Slash)});
    aboutAction->setShortcutContext(Qt::WindowShortcut);
    addAction(aboutAction);
    // The playback keys are the window's too; they stay when fullscreen
    // hides the menu bar. A menu item that shows a key is the same action,
    // so that no key is bound twice.
    for (const CKeyBinding& binding : KeyBindings()) {
        QAction* action = AddCommand(binding.command, QString());
        action->setShortcuts(KeysOfCommand(binding.command));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    BuildMenus();
    connect(clientArea, &CVideoWidget::doubleClicked, this,
            [this] { ExecuteCommand(kCommandToggleFullscreen); });

    statusLabel = new QLabel(this);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The line is fitted to the window, never the window to the line.
    statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel->setMinimumWidth(1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(statusLabel, 1);
    // Japanese and Latin glyphs come from fonts of different heights: fix the
    // line's height, so that a new text never changes the client area's.
    statusLabel->setText(FormatStatus(CStatusInfo{
        QStringLiteral("mpeg1"), QSize(), 0, 0, true, false, {}, DecodeModeText(DecodeMode::kStandard)}));
    statusBar()->setFixedHeight(statusBar()->sizeHint().height() + 4);
    statusLabel->clear();
    statusTimer = new QTimer(this);
    statusTimer->setInterval(kStatusUpdateMs);
    connect(statusTimer, &QTimer::timeout, this, &CMainWindow::UpdateStatus);
    clientArea->SetCentralText(DropHintText());
    clientArea->setMinimumHeight(1);

    SetClientSize(QSize(kStartClientWidth, kStartClientHeight));

    display = std::make_unique<CDisplaySurface>();
    presenter = std::make_unique<CWindowPresenter>(clientArea);
    try {
        display->Initialize(presenter.get());
    } catch (const std::exception& error) {
        // Without a video surface the window still works; it shows nothing.
        OutputDebugLine(std::string("kelvra: ") + error.what());
    }
    clientArea->SetSource(display.get(), presenter.get());

    controller = std::make_unique<CPlaybackController>(display.get());
    setAcceptDrops(true);
    UpdateToggleText();
}

void CMainWindow::SetDecodeThreads(uint32_t threads) {
    controller->SetDecodeThreads(threads);
}

CMainWindow::~CMainWindow() {
    AbandonOpening();
    // The pipeline's threads use the display and the presenter: stop them first.
    controller->Close();
    controller.reset();
    display->DetachPresenter();
    clientArea->SetSource(nullptr, nullptr);
    presenter.reset();
    display.reset();
}

void CMainWindow::BuildMenus() {
    // Menus first, where people look for them; the two items the window has
    // always had stay direct commands, after them, so that a click where a
    // menu is expected never quits.
    QMenu* file = menuBar()->addMenu(QString::fromUtf8(kFileMenuText));
    QAction* open = CommandAction(kCommandOpen);
    open->setText(QString::fromUtf8("開く…(&O)"));
    file->addAction(open);
    recentMenu = file->addMenu(QString::fromUtf8("最近使ったファイル(&R)"));
    file->addSeparator();
    QAction* quit = CommandAction(kCommandQuit);
    quit->setText(QString::fromUtf8("終了(&Q)"));
    file->addAction(quit);

    QMenu* view = menuBar()->addMenu(QString::fromUtf8(kViewMenuText));
    QAction* full = CommandAction(kCommandToggleFullscreen);
    full->setText(QString::fromUtf8("全画面表示(&F)"));
    full->setCheckable(true);
    view->addAction(full);
    measureAction = view->addAction(QString::fromUtf8("時間計測モード(&T)"));
    measureAction->setCheckable(true);
    connect(measureAction, &QAction::triggered, this, [this] { ExecuteCommand(kCommandToggleRender); });

    QMenu* help = menuBar()->addMenu(QString::fromUtf8(kHelpMenuText));
    QAction* keys = CommandAction(kCommandShowKeys);
    keys->setText(QString::fromUtf8("キー一覧(&K)"));
    help->addAction(keys);
    QAction* version = AddCommand(kCommandAboutVersion, QString::fromUtf8("バージョン情報(&A)"));
    addAction(version);
    help->addAction(version);

    // Narrower than its menus the bar would fold them away; the two commands
    // after them may fold into its extension (a small picture's window), where
    // they are items of a popup like any menu's.
    QMenuBar menusAlone;
    for (QMenu* menu : {file, view, help})
        menusAlone.addAction(menu->title());
    setMinimumWidth(menusAlone.sizeHint().width() + style()->pixelMetric(QStyle::PM_ToolBarExtensionExtent) +
                    8);

    menuBar()->addAction(toggleAction);
    menuBar()->addAction(exitAction);
    LoadRecentFiles();
}

void CMainWindow::LoadRecentFiles() {
    QSettings settings(kSettingsOwner, kSettingsOwner);
    recentFiles = settings.value(QStringLiteral("recentFiles")).toStringList();
    while (recentFiles.size() > kMaxRecentFiles)
        recentFiles.removeLast();
    UpdateRecentMenu();
}

void CMainWindow::RememberFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recentFiles.removeAll(absolute);
    recentFiles.prepend(absolute);
    while (recentFiles.size() > kMaxRecentFiles)
        recentFiles.removeLast();
    QSettings settings(kSettingsOwner, kSettingsOwner);
    settings.setValue(QStringLiteral("recentFiles"), recentFiles);
    UpdateRecentMenu();
}

void CMainWindow::UpdateRecentMenu() {
    recentMenu->clear();
    for (int i = 0; i < recentFiles.size(); ++i) {
        const QString path = recentFiles[i];
        // "&1 name": the number picks it from the keyboard; the whole path is its tip.
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = recentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
        item->setToolTip(path);
        item->setStatusTip(path);
        connect(item, &QAction::triggered, this, [this, path] { OpenFile(path); });
    }
    recentMenu->setToolTipsVisible(true);
    if (!recentFiles.isEmpty()) {
        recentMenu->addSeparator();
        connect(recentMenu->addAction(QString::fromUtf8("履歴を消去(&C)")), &QAction::triggered, this,
                [this] {
                    recentFiles.clear();
                    QSettings(kSettingsOwner, kSettingsOwner).remove(QStringLiteral("recentFiles"));
                    UpdateRecentMenu();
                });
    }
    recentMenu->setEnabled(!recentFiles.isEmpty());
}

void CMainWindow::ShowVersion() {
    QMessageBox::about(this, QString::fromUtf8("バージョン情報"), VersionText());
    RestoreFocus();
}

void CMainWindow::RestoreFocus() {
    // After a dialog: without a window manager nobody gives the focus back.
    activateWindow();
    raise();
    clientArea->setFocus(Qt::OtherFocusReason);
}

void CMainWindow::SetKeysShown(bool shown) {
    if (shown == clientArea->KeysOverlayShown())
        return;
    QList<QPair<QString, QString>> rows;
    if (shown)
        for (const CKeyBinding& binding : KeyBindings())
            rows.append({QString::fromStdString(KeyNames(binding)), QString::fromUtf8(binding.japanese)});
    clientArea->SetKeysOverlay(rows);
    // Any key then only closes the list: the shortcuts see nothing of it.
    if (shown)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (clientArea->KeysOverlayShown() &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool modifierOnly = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control ||
                                  key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta ||
                                  key->key() == Qt::Key_AltGr;
        // A shortcut is taken as a key press once its override is accepted.
        event->accept();
        if (event->type() == QEvent::KeyPress && !modifierOnly && !key->isAutoRepeat())
            SetKeysShown(false);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool CMainWindow::KeysShown() const {
    return clientArea->KeysOverlayShown();
}

bool CMainWindow::HasEnded() {
    return !IsOpening() && controller->IsOpen() && controller->HasPlaybackEnded();
}

void CMainWindow::PlayAgain() {
    if (IsOpening() || !controller->IsOpen())
        return;
    // The same file again, in the mode it played in, the window as it is.
    const QString path = QFile::decodeName(controller->fileName.c_str());
    OpenFileAs(path, controller->renderFrames, false);
}

bool CMainWindow::CanSeekNow() {
    // A seek in time measurement would spoil the timing of the decode.
    return !IsOpening() && controller->IsOpen() && controller->renderFrames && controller->ShowsFrames() &&
           controller->CanSeek();
}

int64_t CMainWindow::Position() {
    if (IsOpening() || !controller->IsOpen())
        return 0;
    // Until its target is shown, the picture on screen is from before the
    // seek: held keys then go on from the target, not from there.
    if (aimPending && controller->IsSeeking())
        return aimedTime;
    if (aimPending && controller->FramesShown() == shownAtAim && sinceAim.elapsed() < kSeekSettleMs) {
        // Delivered, not yet shown: the picture the seek reached.
        CSeekResult reached;
        if (controller->SeeksDone() > seeksAtAim && controller->GetSeekResult(&reached))
            return reached.time;
        return aimedTime;
    }
    aimPending = false;
    return controller->LastShownTime();
}

bool CMainWindow::SeekTo(int64_t time) {
    if (!CanSeekNow())
        return false;
    int64_t duration = 0;
    const bool known = controller->GetDuration(&duration) && duration > 0;
    CSeekTarget target;
    target.time = std::clamp<int64_t>(time, 0, known ? duration : kPastAnyEnd);
    const int64_t from = Position();
    // Counted before the request: a fast seek may show its target at once.
    const uint64_t shown = controller->FramesShown();
    const uint64_t seeks = controller->SeeksDone();
    // A request not yet taken is replaced: held keys never pile up.
    if (!controller->Seek(target))
        return false;
    aimPending = true;
    aimedTime = known || target.time < kPastAnyEnd ? target.time : from;
    shownAtAim = shown;
    seeksAtAim = seeks;
    sinceAim.restart();
    UpdateStatus();
    return true;
}

void CMainWindow::Seek(int command) {
    if (!CanSeekNow())
        return;
    // At the end there is nothing further on: only the way back is open.
    const bool ended = HasEnded();
    switch (command) {
        case kCommandSeekStart:
            SeekTo(0);
            break;
        case kCommandSeekBackShort:
            SeekTo(Position() - kShortSeek);
            break;
        case kCommandSeekBackLong:
            SeekTo(Position() - kLongSeek);
            break;
        case kCommandSeekForwardShort:
            if (!ended)
                SeekTo(Position() + kShortSeek);
            break;
        case kCommandSeekForwardLong:
            if (!ended)
                SeekTo(Position() + kLongSeek);
            break;
        case kCommandSeekEnd:
            if (!ended)
                SeekTo(kPastAnyEnd);
            break;
        case kCommandStepBack: {
            // As "." does, a step first pauses; at the end nothing plays, so
            // the step goes at once.
            if (!controller->IsPaused()) {
                controller->SetPaused(true);
                if (!ended) {
                    UpdateStatus();
                    break;
                }
            }
            const int64_t at = Position();
            if (at <= 0)
                break;  // the first picture: nothing before it
            const int64_t period = pictureRate.numerator > 0 && pictureRate.denominator > 0
                                       ? int64_t(pictureRate.denominator) * kSecond / pictureRate.numerator
                                       : 0;
            // Half a picture back is the picture before (the last one not
            // after the target); then the next step goes on from that one.
            if (SeekTo(at - std::max<int64_t>(period / 2, 1)) && period > 0)
                aimedTime = std::max<int64_t>(at - period, 0);
            break;
        }
        default:
            break;
    }
}

QAction* CMainWindow::AddCommand(int id, const QString& text) {
    QAction* action = new QAction(text, this);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    return action;
}

QAction* CMainWindow::CommandAction(int id) const {
    switch (id) {
        case kCommandExit:
            return exitAction;
        case kCommandToggleRender:
            return toggleAction;
        case kCommandAbout:
            return aboutAction;
        default:
            for (QAction* action : actions())
                if (action->data().toInt() == id)
                    return action;
            return nullptr;
    }
}

void CMainWindow::ExecuteCommand(int id) {
    switch (id) {
        case kCommandExit:
            close();
            break;
        case kCommandToggleRender:
            renderFrames = !renderFrames;
            UpdateToggleText();
            break;
        case kCommandShowKeys:
            SetKeysShown(true);
            break;
        case kCommandAboutVersion:
            ShowVersion();
            break;
        case kCommandQuit:
            ExecuteCommand(kCommandExit);
            break;
        case kCommandOpen:
            ChooseAndOpen();
            break;
        case kCommandToggleFullscreen:
            SetFullscreen(!fullscreen);
            break;
        case kCommandLeaveFullscreen:
            SetFullscreen(false);
            break;
        case kCommandTogglePause:
            // While a file opens, the controller is the opening thread's.
            if (IsOpening())
                break;
            // At the end nothing plays to pause: the stream plays again.
            if (HasEnded()) {
                PlayAgain();
                break;
            }
            controller->SetPaused(!controller->IsPaused());
            UpdateStatus();
            break;
        case kCommandStepFrame:
            // At the end there is nothing to step to, and nothing to pause.
            if (IsOpening() || HasEnded())
                break;
            // As the common players do, a step first pauses.
            if (!controller->IsPaused())
                controller->SetPaused(true);
            else
                controller->StepFrame();
            UpdateStatus();
            break;
        case kCommandSeekStart:
            if (IsOpening())
                break;
            if (HasEnded()) {
                PlayAgain();
                break;
            }
            Seek(id);
            break;
        case kCommandStepBack:
        case kCommandSeekBackShort:
        case kCommandSeekForwardShort:
        case kCommandSeekBackLong:
        case kCommandSeekForwardLong:
        case kCommandSeekEnd:
            if (!IsOpening())
                Seek(id);
            break;
        default:
            // 104 (the accelerators) and anything else: nothing handles it.
            break;
    }
}

void CMainWindow::UpdateToggleText() {
    toggleAction->setText(QString::fromUtf8(ToggleText(renderFrames)));
    if (measureAction != nullptr)
        measureAction->setChecked(!renderFrames);
}

QWidget* CMainWindow::ClientArea() const {
    return clientArea;
}

QSize CMainWindow::ClientSize() const {
    return clientArea->size();
}

void CMainWindow::SetClientSize(QSize size) {
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const QPoint topLeft = pos();
    // The menu bar wraps its items when the window gets narrow, so its height
    // depends on the new width.
    int menuHeight = menuBar()->heightForWidth(size.width());
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    // One resize that is right at once: a window manager shows each step.
    const int statusHeight = statusBar()->isVisible() ? statusBar()->height() : 0;
    const int barHeight = seekBar->isVisibleTo(this) ? seekBar->sizeHint().height() : 0;
    resize(size.width(), size.height() + menuHeight + barHeight + statusHeight);
    if (layout() != nullptr)
        layout()->activate();
    // The picture's column is laid out within the central widget's new size.
    if (centralWidget()->layout() != nullptr)
        centralWidget()->layout()->activate();
    // Whatever the layout gave the menu bar in the end, correct by the difference.
    const QSize error = size - clientArea->size();
    if (!error.isNull())
        resize(width() + error.width(), height() + error.height());
    if (isVisible() && pos() != topLeft)
        move(topLeft);
}

void CMainWindow::AbandonOpening() {
    abandonOpening.store(true);
    if (openingLoop != nullptr)
        openingLoop->quit();
    // The file's reads and FFmpeg's end at once, so the join is short.
    if (opener.joinable())
        opener.join();
}

bool CMainWindow::OpenFile(const QString& path) {
    return OpenFileAs(path, renderFrames, true);
}

bool CMainWindow::OpenFileAs(const QString& path, bool render, bool sizeToPicture) {
    AbandonOpening();
    openingAbandoned = false;
    const uint64_t opening = ++openings;
    controller->Close();
    statusNote.clear();
    presenter->ClearPicture();
    statusTimer->stop();
    aimPending = false;
    UpdateSeekBar();
    clientArea->SetPictureSize(QSize());
    clientArea->SetMessage(QString());
    clientArea->SetCentralText(OpeningText(path));
    SetStatusLine(OpeningText(path));
    abandonOpening.store(false);
    controller->abandon = &abandonOpening;

    // Source selection may read far into a file (a system stream with
    // gigabytes between two packs): it runs on its own thread, and this one
    // waits for it in an event loop of its own, so that the window still
    // answers a quit, a close or a new file meanwhile.
    QEventLoop loop;
    bool opened = false;
    std::string error;
    const std::string name = QFile::encodeName(path).toStdString();
    const DecodeMode mode = decodeMode;
    std::atomic<bool> done{false};
    opener = std::thread([this, &loop, &opened, &error, &done, name, render, mode] {
        try {
            opened = controller->Open(name, render, kNoSource, mode);
        } catch (const std::exception& raised) {
            // Selection counts an error as a refusal; this only guards the window.
            error = raised.what();
            controller->Close();
        }
        done.store(true);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    openingLoop = &loop;
    if (!done.load())
        loop.exec();
    if (openingLoop == &loop)
        openingLoop = nullptr;
    // A quit or a later file ended the loop: the opening is abandoned.
    if (!done.load())
        abandonOpening.store(true);
    if (opener.joinable())
        opener.join();
    if (!error.empty())
        OutputDebugLine("kelvra: " + error);
    if (opening != openings) {
        openingAbandoned = true;
        return false;  // a later OpenFile has the controller now
    }
    if (closing || abandonOpening.load()) {
        openingAbandoned = true;
        controller->Close();
        clientArea->SetCentralText(DropHintText());
        UpdateSeekBar();
        SetStatusLine(QString());
        return false;
    }
    if (!opened) {
        ShowOpenFailure(path);
        return false;
    }
    setWindowTitle(WindowTitleFor(path));
    uint32_t width = 0;
    uint32_t height = 0;
    QSize picture;
    if (controller->GetPictureSize(&width, &height))
        picture = QSize(int(width), int(height));
    CPictureFormat format;
    controller->GetPictureFormat(&format);
    clientArea->SetPictureSize(picture, format.sampleAspect);
    clientArea->SetCentralText(controller->ShowsFrames() ? QString() : TimeMeasurementText());
    if (!picture.isEmpty() && !fullscreen && sizeToPicture)
        SizeClientToPicture(clientArea->ShownSize());
    RememberFile(path);
    streamErrorReported = false;
    // Read now: once the decode thread runs, the source's state is its own.
    if (!controller->GetFrameRate(&pictureRate))
        pictureRate = CFrameRate{0, 0};
    controller->Start();
    statusTimer->start();
    UpdateStatus();
    QTimer::singleShot(kStreamErrorPollMs, this, &CMainWindow::ReportStreamError);
    return true;
}

void CMainWindow::ShowOpenFailure(const QString& path) {
    const QString message =
        UnplayableMessage(path, UnplayableReason(path, QString::fromStdString(controller->refusal)));
    OutputDebugLine("kelvra: " + message.toStdString());
    setWindowTitle(WindowTitleFor(QString()));
    clientArea->SetPictureSize(QSize());
    clientArea->SetCentralText(message + QStringLiteral("\n\n") + DropHintText());
    statusTimer->stop();
    UpdateSeekBar();
    SetStatusLine(message);
}

void CMainWindow::SizeClientToPicture(QSize picture) {
    // What the window has besides the client area: the menu bar and status
    // line, and the window manager's frame (known once it has framed us).
    const QSize chrome = size() - clientArea->size();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    QSize client = picture;
    if (where != nullptr)
        client = ShrinkToFit(picture, where->availableGeometry().size() - chrome - frame);
    SetClientSize(client);
    KeepOnScreen();
    // A window manager frames a new window a moment after it is shown; a fit
    // made before then did not know the frame. Fit again once, unless the
    // user has resized the window meanwhile.
    if (frame.isNull() && isVisible()) {
        const QSize fitted = clientArea->size();
        QTimer::singleShot(kRefitAfterFramingMs, this, [this, picture, fitted] {
            const QSize frameNow = frameGeometry().size() - geometry().size();
            if (!frameNow.isNull() && clientArea->size() == fitted && !fullscreen &&
                clientArea->ShownSize() == picture)
                SizeClientToPicture(picture);
        });
    }
}

void CMainWindow::KeepOnScreen() {
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr || !isVisible())
        return;
    const QRect available = where->availableGeometry();
    const QRect outer = frameGeometry();
    QPoint topLeft = outer.topLeft();
    // The top-left corner stays unless the window would leave the screen.
    if (outer.right() > available.right())
        topLeft.setX(std::max(available.left(), available.right() + 1 - outer.width()));
    if (outer.bottom() > available.bottom())
        topLeft.setY(std::max(available.top(), available.bottom() + 1 - outer.height()));
    if (topLeft != outer.topLeft())
        move(topLeft);
}

bool CMainWindow::IsPaused() const {
    return controller->IsPaused();
}

QString CMainWindow::StatusText() {
    UpdateStatus();
    return statusWhole;
}

QString CMainWindow::StatusShown() {
    UpdateStatus();
    return statusLabel->text();
}

void CMainWindow::UpdateSeekBar() {
    int64_t duration = -1;
    if (IsOpening() || !controller->IsOpen() || !controller->GetDuration(&duration))
        duration = -1;
    seekBar->SetSeekable(CanSeekNow());
    seekBar->SetDuration(duration);
    seekBar->SetPosition(Position());
}

void CMainWindow::UpdateStatus() {
    UpdateSeekBar();
    if (IsOpening() || !controller->IsOpen()) {
        statusTimer->stop();
        return;
    }
    CStatusInfo info;
    info.source = SourceText(controller->SelectedSource(), QString::fromStdString(controller->CodecName()));
    if (controller->SelectedSource() == kMpeg1Source)
        info.decodeMode = DecodeModeText(controller->decodeMode);
    info.pictureSize = clientArea->PictureSize();
    info.frame = controller->FramesShown();
    info.time = Position();
    // After a seek the count of frames shown is no longer the picture's
    // number: that comes from its time at the stream's rate.
    const CFrameRate rate = pictureRate;
    if (controller->SeeksDone() > 0 && rate.numerator > 0 && rate.denominator > 0 && info.time >= 0) {
        // In 128 bits: a hostile stamp must not overflow.
        const __int128 scale = __int128(rate.denominator) * kSecond;
        info.frame = uint64_t((__int128(info.time) * rate.numerator + scale / 2) / scale) + 1;
    }
    if (!controller->GetDuration(&info.duration))
        info.duration = -1;
    info.paused = controller->IsPaused();
    info.timeMeasurement = !controller->ShowsFrames();
    info.timingLine = QString::fromStdString(controller->GetTimingLine());
    info.ended = controller->HasPlaybackEnded();
    SetStatusLine(
        statusNote.isEmpty() ? FormatStatus(info) : FormatStatus(info) + QStringLiteral("  ") + statusNote,
        &info);
    if (info.timeMeasurement && !info.timingLine.isEmpty())
        clientArea->SetCentralText(TimeMeasurementText() + QStringLiteral("\n") + info.timingLine);
    if (quitAtEnd && !quitting && controller->HasPlaybackEnded()) {
        quitting = true;
        ReportStreamError();  // said before the program goes
        QTimer::singleShot(0, this, &CMainWindow::close);
    }
}

void CMainWindow::SetStatusLine(const QString& whole, const CStatusInfo* info) {
    // A narrow window gets a shorter line, cut at its end if need be; the
    // whole of it is a hover away.
    const QFontMetrics metrics(statusLabel->font());
    const int room = std::max(statusBar()->width() - kStatusMargin, 1);
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= room; };
    const QString fitted = info != nullptr ? FitStatus(*info, statusNote, fits) : whole;
    statusLabel->setText(metrics.elidedText(fitted, Qt::ElideRight, room));
    statusLabel->setToolTip(whole);
    statusWhole = whole;
}

void CMainWindow::ChooseAndOpen() {
    QString path;
    if (chooseFile)
        path = chooseFile();
    else
        path = QFileDialog::getOpenFileName(this, QString::fromUtf8("動画ファイルを開く"), QString(),
                                            OpenDialogFilter());
    RestoreFocus();
    if (!path.isEmpty())
        OpenFile(path);
}

void CMainWindow::SetFullscreen(bool on) {
    // Our own flag: without a window manager the window state may not follow.
    if (on == fullscreen)
        return;
    fullscreen = on;
    menuBar()->setVisible(!on);
    seekBar->setVisible(!on);
    statusBar()->setVisible(!on);
    if (QAction* full = CommandAction(kCommandToggleFullscreen))
        full->setChecked(on);
    if (on) {
        geometryBeforeFullscreen = geometry();
        showFullScreen();
        // A window manager gives a fullscreen window the screen; without one
        // nobody does. Moving it ourselves at once would make a manager drop
        // the fullscreen state, so look once it has had the time to act.
        QTimer::singleShot(kFullscreenByHandMs, this, [this] {
            const QScreen* where = screen();
            if (fullscreen && where != nullptr && geometry() != where->geometry())
                setGeometry(where->geometry());
        });
    } else {
        showNormal();
        if (geometryBeforeFullscreen.isValid())
            setGeometry(geometryBeforeFullscreen);
    }
}

void CMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The window manager may end fullscreen by itself: the bars come back.
    if (event->type() == QEvent::WindowStateChange && fullscreen &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen) &&
        !isFullScreen()) {
        fullscreen = false;
        menuBar()->setVisible(true);
        seekBar->setVisible(true);
        statusBar()->setVisible(true);
        CommandAction(kCommandToggleFullscreen)->setChecked(false);
    }
}

bool CMainWindow::OpenDroppedUrls(const QList<QUrl>& urls) {
    const QStringList files = LocalFiles(urls);
    if (files.isEmpty())
        return false;
    return OpenFile(files.first());
}

void CMainWindow::ReportStreamError() {
    // A timer of an earlier file may fire while the next one opens.
    if (streamErrorReported || IsOpening() || !controller->IsOpen())
        return;
    if (!controller->HasDecodingEnded()) {
        QTimer::singleShot(kStreamErrorPollMs, this, &CMainWindow::ReportStreamError);
        return;
    }
    streamErrorReported = true;
    std::string message;
    if (controller->GetStreamError(&message)) {
        OutputDebugLine("kelvra: " + controller->fileName + ": " + message);
        clientArea->SetMessage(StreamErrorMessage(QFile::decodeName(controller->fileName.c_str()),
                                                  QString::fromStdString(message)));
        UpdateStatus();
    } else if (controller->PicturesDecoded() == 0) {
        // Accepted, yet nothing to show: said as plainly as an error.
        statusNote = NoPictureMessage(QFile::decodeName(controller->fileName.c_str()));
        OutputDebugLine("kelvra: " + statusNote.toStdString());
        clientArea->SetMessage(statusNote);
        UpdateStatus();
    } else {
        UpdateStatus();
    }
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !LocalFiles(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
}

void CMainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainWindow::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    OpenDroppedUrls(event->mimeData()->urls());
    activateWindow();
    raise();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A file still opening is given up, not waited for.
    closing = true;
    abandonOpening.store(true);
    if (openingLoop != nullptr)
        openingLoop->quit();
    // The program ends with its window, whichever way it is closed.
    QCoreApplication::quit();
}

}  // namespace quon
