/*
 * The bar converts between stream times and x positions along a groove, and both painting and the
 * mouse use that one mapping. A press starts a drag, each motion stores the pointer's time, and
 * seek requests leave through a single throttled sender. While dragging, the shown position is the
 * pointer's; the playback position is still stored but not drawn. A release sends the last point
 * before the drag state is cleared, since the sender refuses to work without it.
 */
#include "app/window/seek_bar.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <algorithm>

#include "app/window/player_texts.h"

namespace quon {

namespace {

constexpr int kMargin = 6;
constexpr int kGap = 8;
constexpr int kGrooveHeight = 6;
constexpr int kHandleWidth = 8;

}  // namespace

CSeekBar::CSeekBar(QWidget* parent) : QWidget(parent) {
    // The width hint is ignored and the minimum is one pixel, so the bar never keeps its window
    // from becoming narrow.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
    dragTimer = new QTimer(this);
    dragTimer->setSingleShot(true);
    connect(dragTimer, &QTimer::timeout, this, &CSeekBar::SendDrag);
    // Started here because elapsed() has no defined value on a timer that was never started.
    sinceSent.start();
}

void CSeekBar::SetDuration(int64_t newDuration) {
    // Zero and negative durations all become -1, so that "not known" has one value and repeating
    // it causes no repaint.
    const int64_t shown = newDuration > 0 ? newDuration : -1;
    if (shown == duration)
        return;
    duration = shown;
    update();
}

void CSeekBar::SetPosition(int64_t time) {
    if (time == position)
        return;
    position = time;
    if (!dragging)
        update();
}

void CSeekBar::SetSeekable(bool newSeekable) {
    if (newSeekable == seekable)
        return;
    seekable = newSeekable;
    // A drag under way is dropped along with its pending request; later motions are ignored and
    // the playback position shows again.
    if (!seekable && dragging) {
        dragging = false;
        dragTimer->stop();
    }
    setCursor(seekable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QString CSeekBar::TimeText() const {
    return FormatClock(Position()) + QStringLiteral(" / ") +
           (duration > 0 ? FormatClock(duration) : QStringLiteral("--:--"));
}

// The groove takes what the margins, the text and half a handle at each end leave over. With a
// width of 400 and a text of 80 it runs from 6 + 4 = 10 to 400 - 6 - 80 - 8 - 4 = 302, so it is
// 292 wide.
QRect CSeekBar::Groove() const {
    // Room for the longest text of this duration, so that the groove stays put.
    const QFontMetrics metrics(font());
    // The larger of the two times counts, as a position past the duration may have a longer text.
    // Digits then become zeros: "1:00" is measured as "0:00", so changing digits do not shift the
    // groove.
    QString widest = FormatClock(std::max<int64_t>(duration, Position()));
    for (QChar& c : widest)
        if (c.isDigit())
            c = QLatin1Char('0');
    const int textWidth = metrics.horizontalAdvance(widest + QStringLiteral(" / ") +
                                                    (duration > 0 ? widest : QStringLiteral("--:--")));
    const int left = kMargin + kHandleWidth / 2;
    // At least one pixel wide, even when the text leaves no room.
    const int right = std::max(left + 1, width() - kMargin - textWidth - kGap - kHandleWidth / 2);
    return QRect(left, (height() - kGrooveHeight) / 2, right - left, kGrooveHeight);
}

int64_t CSeekBar::TimeAt(int x) const {
    if (duration <= 0)
        return 0;
    const QRect groove = Groove();
    // Points outside the groove count as its ends. With a groove from 10 and 292 wide, x = 156
    // gives 146 / 292 = 0.5, which is 300000000 in a stream of 600000000 units.
    const double at = std::clamp(double(x - groove.left()) / std::max(groove.width(), 1), 0.0, 1.0);
    return int64_t(at * double(duration) + 0.5);
}

int CSeekBar::XOf(int64_t time) const {
    const QRect groove = Groove();
    if (duration <= 0)
        return groove.left();
    // A time past the duration keeps the handle at the groove's end.
    const double at = std::clamp(double(time) / double(duration), 0.0, 1.0);
    return groove.left() + int(at * groove.width() + 0.5);
}

QSize CSeekBar::sizeHint() const {
    return QSize(200, std::max(QFontMetrics(font()).height(), kGrooveHeight + 4) + 8);
}

QSize CSeekBar::minimumSizeHint() const {
    return QSize(1, sizeHint().height());
}

void CSeekBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.window());
    const QRect groove = Groove();
    const bool usable = IsUsable();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.mid());
    painter.drawRoundedRect(groove, 3, 3);
    if (duration > 0) {
        const int x = XOf(Position());
        // Without seeks the played part is still drawn, but in the dark colour and with no handle
        // to grab.
        painter.setBrush(usable ? colours.highlight() : colours.dark());
        painter.drawRoundedRect(QRect(groove.left(), groove.top(), x - groove.left(), groove.height()), 3, 3);
        if (usable) {
            painter.setBrush(colours.button());
            painter.setPen(colours.dark().color());
            painter.drawRoundedRect(QRect(x - kHandleWidth / 2, 2, kHandleWidth, height() - 5), 2, 2);
        }
    }
    painter.setPen(colours.windowText().color());
    painter.drawText(QRect(groove.right() + kHandleWidth / 2 + kGap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, TimeText());
}

void CSeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !IsUsable()) {
        // An ignored press is passed on to the parent widget.
        event->ignore();
        return;
    }
    dragging = true;
    // TimeAt never gives a negative time, so -1 lets the first point through even if it equals the
    // last drag's final request.
    sentTime = -1;
    // A click goes at once; a drag from it follows at the throttle's pace.
    DragTo(int(event->position().x()), true);
}

void CSeekBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging)
        return;
    DragTo(int(event->position().x()), false);
}

void CSeekBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging || event->button() != Qt::LeftButton)
        return;
    // Sent while `dragging` is still true, or SendDrag would return at once. A click without
    // motion seeks once, because the release finds the same time already sent.
    DragTo(int(event->position().x()), true);
    dragging = false;
    dragTimer->stop();
    // Shown where it was let go until the picture's time catches up.
    position = dragTime;
    update();
}

// Within the throttle's interval a motion only stores its time and starts the timer for the rest:
// 50 ms after the last request it waits 70 ms. A running timer is not restarted, so steady motion
// cannot put the request off, and it sends the newest point.
void CSeekBar::DragTo(int x, bool now) {
    dragTime = TimeAt(x);
    update();
    if (now || sinceSent.elapsed() >= kDragSeekMs)
        SendDrag();
    else if (!dragTimer->isActive())
        dragTimer->start(int(kDragSeekMs - sinceSent.elapsed()));
}

void CSeekBar::SendDrag() {
    // A request sent directly also cancels the waiting one, which would only follow it too soon.
    dragTimer->stop();
    if (!dragging || dragTime == sentTime)
        return;
    sentTime = dragTime;
    sinceSent.restart();
    emit seekRequested(dragTime);
}

}  // namespace quon
