/*
 * Setters store their value and ask for a repaint; the work happens in the paint event. That event
 * first lets the presenter refresh its picture, then computes the target rectangle from it, draws
 * the picture, blackens the rest and lays the texts on top. The order matters, because the
 * rectangle depends on the refreshed picture and each later layer covers the earlier ones. A
 * scaled copy is kept between paints so that a repaint for a text or an exposed area need not
 * scale again.
 */
#include "app/window/video_widget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "app/window/player_texts.h"
#include "app/window/window_presenter.h"

namespace quon {

CVideoWidget::CVideoWidget(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted here, so Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The pointers are kept and used at every paint, so both objects must live until others, or null,
// are set here.
void CVideoWidget::SetSource(CDisplaySurface* newDisplay, CWindowPresenter* newPresenter) {
    display = newDisplay;
    presenter = newPresenter;
    update();
}

void CVideoWidget::SetPictureSize(QSize size, CSampleAspect aspect) {
    pictureSize = size;
    sampleAspect = aspect;
    update();
}

namespace {

QSize Shaped(QSize size, CSampleAspect aspect) {
    // An unset QSize is -1 by -1; returning it here keeps negative numbers out of the unsigned
    // conversion below.
    if (size.isEmpty())
        return size;
    uint32_t width = 0, height = 0;
    DisplaySize(uint32_t(size.width()), uint32_t(size.height()), aspect, &width, &height);
    return QSize(int(width), int(height));
}

}  // namespace

QSize CVideoWidget::ShownSize() const {
    return Shaped(pictureSize, sampleAspect);
}

void CVideoWidget::SetCentralText(const QString& text) {
    centralText = text;
    update();
}

void CVideoWidget::SetMessage(const QString& text) {
    message = text;
    update();
}

void CVideoWidget::SetKeysOverlay(const QList<QPair<QString, QString>>& rows) {
    keyRows = rows;
    update();
}

// Tries the font in half-point steps down to 5 points and stops at the first size where both
// columns and all rows fit. If none does, the last size tried stays and the box is cut to the
// widget.
void CVideoWidget::PaintKeysOverlay(QPainter& painter) {
    // The font shrinks until the list fits: a 352 x 240 picture shows it all.
    constexpr int kMargin = 6;
    constexpr int kGap = 12;
    QFont font = painter.font();
    const QRect room = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    int keysWidth = 0, textWidth = 0, rowHeight = 0;
    // A font sized in pixels reports a point size of -1; the search then starts at 10.
    for (qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : 10; points >= 5; points -= 0.5) {
        font.setPointSizeF(points);
        const QFontMetrics metrics(font);
        // Reset for each size, or the maxima would keep the widths of the larger font.
        keysWidth = textWidth = 0;
        for (const auto& [keys, text] : keyRows) {
            keysWidth = std::max(keysWidth, metrics.horizontalAdvance(keys));
            textWidth = std::max(textWidth, metrics.horizontalAdvance(text));
        }
        rowHeight = metrics.height();
        // The margin counts twice: `room` leaves it outside the box, and the sums add it inside.
        // In 352 x 240 the room is 340 x 228, so 12 rows may be at most (228 - 12) / 12 = 18
        // pixels high.
        if (keysWidth + kGap + textWidth + 2 * kMargin <= room.width() &&
            rowHeight * int(keyRows.size()) + 2 * kMargin <= room.height())
            break;
    }
    painter.setFont(font);
    QRect box(0, 0, keysWidth + kGap + textWidth + 2 * kMargin,
              rowHeight * int(keyRows.size()) + 2 * kMargin);
    box.moveCenter(rect().center());
    // Matters when even the smallest font was too large: the box would otherwise start outside the
    // widget and lose its first rows.
    box = box.intersected(rect());
    painter.fillRect(box, QColor(0, 0, 0, 210));
    int y = box.top() + kMargin;
    for (const auto& [keys, text] : keyRows) {
        painter.setPen(QColor(255, 210, 80));
        painter.drawText(QRect(box.left() + kMargin, y, keysWidth, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, keys);
        painter.setPen(Qt::white);
        painter.drawText(QRect(box.left() + kMargin + keysWidth + kGap, y, textWidth, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        y += rowHeight;
    }
}

QRect CVideoWidget::PictureRect() const {
    if (presenter == nullptr || presenter->Picture().isNull() || !centralText.isEmpty())
        return QRect();
    // The crop never exceeds the image actually held. A 1920 x 1088 image with a picture size of
    // 1920 x 1080 gives 1920 x 1080; with no picture size set, the whole image counts.
    const QSize crop = pictureSize.isEmpty() ? presenter->Picture().size()
                                             : pictureSize.boundedTo(presenter->Picture().size());
    return FitRect(Shaped(crop, sampleAspect), size());
}

void CVideoWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    bool refreshed = false;
    // Runs even while a central text hides the picture. The result says whether the scaled copy
    // below is out of date.
    if (presenter != nullptr)
        refreshed = presenter->Refresh(display);
    // The copy and the conversion ran outside the display's lock; so does the scaling.
    const QRect target = PictureRect();
    if (!target.isEmpty()) {
        const QImage& picture = presenter->Picture();
        const QSize crop = pictureSize.isEmpty() ? picture.size() : pictureSize.boundedTo(picture.size());
        // At its own size the picture is drawn directly from the image's top left corner, with no
        // scaling pass.
        if (target.size() == crop) {
            painter.drawImage(target.topLeft(), picture, QRect(QPoint(0, 0), crop));
        } else {
            // Scaled again for a new picture or a new target size; otherwise the copy from an
            // earlier paint is drawn.
            if (refreshed || scaled.size() != target.size())
                ScalePicture(picture, crop, target.size(), &scaled);
            painter.drawImage(target.topLeft(), scaled);
        }
    }
    // What the picture does not cover must be painted, since Qt does not clear it. A 640 x 480
    // target centred in 800 x 480 leaves two bars of 80 pixels; an empty target leaves the whole
    // exposed area black.
    const QRegion bars = QRegion(event->rect()).subtracted(target);
    for (const QRect& part : bars)
        painter.fillRect(part, Qt::black);

    painter.setPen(Qt::white);
    if (!centralText.isEmpty())
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, centralText);
    if (!message.isEmpty()) {
        // The wrapped text is measured against the bottom edge, so a longer message makes the box
        // grow upwards. The padding is added after measuring and leaves the line breaks as they
        // were.
        const QRect area = rect().adjusted(8, 0, -8, -8);
        QRect box =
            painter.boundingRect(area, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, message);
        box.adjust(-6, -4, 6, 4);
        painter.fillRect(box, QColor(0, 0, 0, 200));
        painter.setPen(QColor(255, 210, 80));
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, message);
    }
    if (!keyRows.isEmpty())
        PaintKeysOverlay(painter);
}

void CVideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace quon
