// Puts the display's video surface on screen: the pipeline tells it that a
// picture was written, and it asks its widget to repaint on the window thread,
// where the surface is copied out under a short lock and converted to RGB.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>

#include "display/display_surface.h"

namespace quon {

class CWindowPresenter : public QObject, public IDisplayPresenter {
    Q_OBJECT

public:
    // `target` is repainted for every new picture; it lives on the window thread.
    explicit CWindowPresenter(QWidget* target);

    // Pipeline threads, display lock held: queue a repaint and return at once.
    void FrameWritten() override;
    void VideoSurfaceResized(uint32_t width, uint32_t height) override;

    // Window thread: copies the video surface and converts it into Picture().
    // False while no picture has been written into the current video surface,
    // or when the display is not ready; Picture() then keeps what it had.
    bool Refresh(CDisplaySurface* display);
    const QImage& Picture() const { return picture; }
    // Forgets the last file's picture, so that a new file never shows it.
    // Window thread, while no pipeline runs.
    void ClearPicture();

    // Pictures written since the presenter was made, including those never painted.
    uint64_t FramesWritten() const { return framesWritten.load(std::memory_order_relaxed); }

private:
    void RepaintTarget();

    QPointer<QWidget> target;
    // One queued repaint at a time: a renderer faster than the screen drops
    // pictures here instead of flooding the event queue.
    std::atomic<bool> repaintQueued{false};
    std::atomic<bool> pictureWritten{false};
    std::atomic<uint64_t> framesWritten{0};
    CSurfaceSnapshot snapshot;  // reused, so a steady stream allocates nothing
    QImage picture;
};

// YV12 (Y, Cr, Cb with the snapshot's pitches) to 32-bit RGB, BT.601 studio
// range; `image` is reallocated only when the size changes.
void ConvertSnapshot(const CSurfaceSnapshot& snapshot, QImage* image);

// Scales the top-left `crop` of a 32-bit RGB picture to `size` into
// `scaled`, smoothly (area average down, bilinear up).
void ScalePicture(const QImage& picture, QSize crop, QSize size, QImage* scaled);

}  // namespace quon
