#include "app/window/window_presenter.h"

#include <libyuv/convert_argb.h>

#include <QMetaObject>

namespace quon {

CWindowPresenter::CWindowPresenter(QWidget* target) : target(target) {}

void CWindowPresenter::FrameWritten() {
    framesWritten.fetch_add(1, std::memory_order_relaxed);
    pictureWritten.store(true, std::memory_order_release);
    if (!repaintQueued.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(this, &CWindowPresenter::RepaintTarget, Qt::QueuedConnection);
}

void CWindowPresenter::VideoSurfaceResized(uint32_t, uint32_t) {
    // The new surface is zero-filled, which is not a picture.
    pictureWritten.store(false, std::memory_order_release);
}

void CWindowPresenter::RepaintTarget() {
    // Cleared before the repaint, so a picture written during it queues another.
    repaintQueued.store(false, std::memory_order_release);
    if (target != nullptr)
        target->update();
}

bool CWindowPresenter::Refresh(CDisplaySurface* display) {
    if (display == nullptr || !pictureWritten.load(std::memory_order_acquire))
        return false;
    // The display holds the surface locked only for this copy; the
    // conversion runs without any lock.
    if (!display->Snapshot(&snapshot))
        return false;
    ConvertSnapshot(snapshot, &picture);
    return true;
}

void CWindowPresenter::ClearPicture() {
    pictureWritten.store(false, std::memory_order_release);
    picture = QImage();
}

void ScalePicture(const QImage& picture, QSize crop, QSize size, QImage* scaled) {
    crop = crop.boundedTo(picture.size());
    if (crop.isEmpty() || size.isEmpty() || picture.format() != QImage::Format_RGB32) {
        *scaled = QImage();
        return;
    }
    // Qt's smooth transform averages the area each output pixel covers: on
    // 1080p content at 2.4:1 it is 60 dB from an exact area average where
    // libyuv's box filter, which rounds its boxes to whole pixels, is 30 dB
    // from it, and it is as fast.
    const QImage view(picture.constBits(), crop.width(), crop.height(), picture.bytesPerLine(),
                      QImage::Format_RGB32);
    *scaled = view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ConvertSnapshot(const CSurfaceSnapshot& snapshot, QImage* image) {
    const int width = static_cast<int>(snapshot.width);
    const int height = static_cast<int>(snapshot.height);
    if (width <= 0 || height <= 0 || snapshot.pixels.size() < size_t(snapshot.pitch) * height * 3 / 2) {
        *image = QImage();
        return;
    }
    if (image->width() != width || image->height() != height || image->format() != QImage::Format_RGB32)
        *image = QImage(width, height, QImage::Format_RGB32);
    // libyuv's ARGB is B, G, R, A in memory: Format_RGB32 on little-endian.
    uint8_t* out = image->bits();
    const int outPitch = static_cast<int>(image->bytesPerLine());
    const int pitch = snapshot.pitch;
    const int chromaPitch = snapshot.ChromaPitch();
    // The surface holds height/2 chroma rows; the converter reads one per two
    // luma rows, rounded up, so an odd last row is converted on its own.
    const int evenRows = height & ~1;
    if (evenRows > 0)
        libyuv::I420ToARGB(snapshot.Y(), pitch, snapshot.Cb(), chromaPitch, snapshot.Cr(), chromaPitch, out,
                           outPitch, width, evenRows);
    if (height & 1) {
        const int chromaRow = evenRows > 0 ? evenRows / 2 - 1 : 0;
        if (evenRows > 0)
            libyuv::I420ToARGB(snapshot.Y() + size_t(pitch) * evenRows, pitch,
                               snapshot.Cb() + size_t(chromaPitch) * chromaRow, chromaPitch,
                               snapshot.Cr() + size_t(chromaPitch) * chromaRow, chromaPitch,
                               out + size_t(outPitch) * evenRows, outPitch, width, 1);
        else
            libyuv::I400ToARGB(snapshot.Y(), pitch, out, outPitch, width, 1);  // one row has no chroma
    }
}

}  // namespace quon
