#include "app/window/video_widget.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/window/window_presenter.h"

namespace quon {

CVideoWidget::CVideoWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted here, so Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CVideoWidget::SetSource(CDisplaySurface* newDisplay, CWindowPresenter* newPresenter) {
    display = newDisplay;
    presenter = newPresenter;
    update();
}

void CVideoWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QRect pictureRect;
    if (presenter != nullptr) {
        presenter->Refresh(display);
        const QImage& picture = presenter->Picture();
        if (!picture.isNull()) {
            pictureRect = QRect(QPoint(0, 0), picture.size()).intersected(rect());
            painter.drawImage(pictureRect.topLeft(), picture, pictureRect);
        }
    }
    const QRegion background = QRegion(event->rect()).subtracted(pictureRect);
    for (const QRect& part : background)
        painter.fillRect(part, palette().window());
}

}  // namespace quon
