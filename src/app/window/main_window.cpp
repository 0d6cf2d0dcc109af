#include "app/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <exception>
#include <string>

#include "app/playback_controller.h"
#include "app/window/commands.h"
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

    clientArea = new CVideoWidget(this);
    setCentralWidget(clientArea);

    exitAction = AddCommand(kCommandExit, QString::fromUtf8(kExitText));
    toggleAction = AddCommand(kCommandToggleRender, QString());
    menuBar()->addAction(exitAction);
    menuBar()->addAction(toggleAction);
    // The accelerators belong to the window, not to a menu.
    aboutAction = AddCommand(kCommandAbout, QString());
    aboutAction->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_Question), QKeySequence(Qt::ALT | Qt::Key_Slash)});
    aboutAction->setShortcutContext(Qt::WindowShortcut);
    addAction(aboutAction);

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
    UpdateDisplayPosition();
    display->ShowOverlay();

    controller = std::make_unique<CPlaybackController>(display.get());
    setAcceptDrops(true);
    UpdateToggleText();
}

CMainWindow::~CMainWindow() {
    // The pipeline's threads use the display and the presenter: stop them first.
    controller->Close();
    controller.reset();
    display->DetachPresenter();
    clientArea->SetSource(nullptr, nullptr);
    presenter.reset();
    display.reset();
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
        default:
            // 104 (the accelerators) and anything else: nothing handles it.
            break;
    }
}

void CMainWindow::UpdateToggleText() {
    toggleAction->setText(QString::fromUtf8(ToggleText(renderFrames)));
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
    resize(size.width(), size.height() + menuHeight);
    if (layout() != nullptr)
        layout()->activate();
    // Whatever the layout gave the menu bar in the end, correct by the difference.
    const QSize error = size - clientArea->size();
    if (!error.isNull())
        resize(width() + error.width(), height() + error.height());
    if (isVisible() && pos() != topLeft)
        move(topLeft);
}

bool CMainWindow::OpenFile(const QString& path) {
    bool opened = false;
    try {
        opened =
            controller->Open(QFile::encodeName(path).toStdString(), renderFrames, kNoSource, exactDecoding);
    } catch (const std::exception& error) {
        // Selection counts an error as a refusal; this only guards the window.
        OutputDebugLine(std::string("kelvra: ") + error.what());
        controller->Close();
    }
    if (!opened)
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    if (controller->GetPictureSize(&width, &height))
        SetClientSize(QSize(int(width), int(height)));
    streamErrorReported = false;
    controller->Start();
    QTimer::singleShot(kStreamErrorPollMs, this, &CMainWindow::ReportStreamError);
    return true;
}

bool CMainWindow::OpenDroppedUrls(const QList<QUrl>& urls) {
    const QStringList files = LocalFiles(urls);
    if (files.isEmpty())
        return false;
    return OpenFile(files.first());
}

void CMainWindow::ReportStreamError() {
    if (streamErrorReported || !controller->IsOpen())
        return;
    if (!controller->HasDecodingEnded()) {
        QTimer::singleShot(kStreamErrorPollMs, this, &CMainWindow::ReportStreamError);
        return;
    }
    streamErrorReported = true;
    std::string message;
    if (controller->GetStreamError(&message))
        OutputDebugLine("kelvra: " + controller->fileName + ": " + message);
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
    // The program ends with its window, whichever way it is closed.
    QCoreApplication::quit();
}

void CMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    UpdateDisplayPosition();
}

void CMainWindow::UpdateDisplayPosition() {
    if (display == nullptr)
        return;
    const QPoint origin = clientArea->mapToGlobal(QPoint(0, 0));
    display->SetPosition(origin.x(), origin.y());
}

}  // namespace quon
