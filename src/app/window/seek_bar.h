// The seek bar under the picture: how far the stream has played of its
// duration, with both as text at its right; a click or a drag goes there.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>

class QTimer;

namespace quon {

class CSeekBar : public QWidget {
    Q_OBJECT

public:
    explicit CSeekBar(QWidget* parent = nullptr);

    // The stream's duration (100 ns units); negative while it is not known:
    // the text then says "--:--" and the bar takes no clicks.
    void SetDuration(int64_t duration);
    int64_t Duration() const { return duration; }
    // The time of the picture shown; ignored while the bar is dragged (the
    // handle follows the pointer then).
    void SetPosition(int64_t time);
    // The position shown: the picture's, or the pointer's while dragging.
    int64_t Position() const { return dragging ? dragTime : position; }
    // Whether the open file can be sought (false: nothing open, a source
    // without seeks, time measurement).
    void SetSeekable(bool seekable);
    // Clicks and drags go somewhere: seekable with a known duration.
    bool IsUsable() const { return seekable && duration > 0; }
    bool IsDragging() const { return dragging; }
    // The text at the bar's right ("0:12 / 1:00", "0:12 / --:--").
    QString TimeText() const;
    // The groove that the position is drawn in, and the time of a point on it.
    QRect Groove() const;
    int64_t TimeAt(int x) const;
    int XOf(int64_t time) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click, a drag (at most one a kDragSeekMs while it moves) and its
    // release ask for a seek to `time`.
    void seekRequested(int64_t time);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DragTo(int x, bool now);
    void SendDrag();

    int64_t duration = -1;
    int64_t position = 0;
    bool seekable = false;
    bool dragging = false;
    int64_t dragTime = 0;
    int64_t sentTime = -1;  // the drag's last request
    QElapsedTimer sinceSent;
    QTimer* dragTimer = nullptr;  // sends the drag's latest point once the throttle allows
};

// While a drag moves, seeks go at most this often: the picture follows the
// pointer, yet a long stream's decoder is not restarted at every motion.
inline constexpr int kDragSeekMs = 120;

}  // namespace quon
