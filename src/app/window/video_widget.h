// The client area: the display's video surface, cropped to the picture,
// shaped by its sample aspect and scaled to fit with that shape kept (1:1 at
// its own size), on black; or a text instead: the drop hint, the
// time-measurement mode, a message.
#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QWidget>

#include "frames/picture_format.h"

class QPainter;

namespace quon {

class CDisplaySurface;
class CWindowPresenter;

class CVideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit CVideoWidget(QWidget* parent = nullptr);

    // Both may be null (no display: only the background is painted).
    void SetSource(CDisplaySurface* display, CWindowPresenter* presenter);
    // The picture size of the open file (frames may be wider and taller)
    // and its samples' shape; empty while nothing plays.
    void SetPictureSize(QSize size, CSampleAspect aspect = {0, 0});
    QSize PictureSize() const { return pictureSize; }
    // The picture as its samples' shape shows it (DisplaySize): the size the
    // window fits, which PictureRect keeps the shape of.
    QSize ShownSize() const;
    // Shown centred instead of any picture (the hint, the time-measurement
    // mode); empty: pictures are shown.
    void SetCentralText(const QString& text);
    QString CentralText() const { return centralText; }
    // Shown in a box at the bottom, over the picture if there is one; empty: none.
    void SetMessage(const QString& text);
    QString Message() const { return message; }
    // Rows of two columns (a key, what it does) shown in a box over the
    // picture, or nothing when empty.
    void SetKeysOverlay(const QList<QPair<QString, QString>>& rows);
    bool KeysOverlayShown() const { return !keyRows.isEmpty(); }
    // Where the picture is painted for the current sizes; empty without one.
    QRect PictureRect() const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PaintKeysOverlay(QPainter& painter);

    CDisplaySurface* display = nullptr;
    CWindowPresenter* presenter = nullptr;
    QSize pictureSize;
    CSampleAspect sampleAspect{0, 0};
    QString centralText;
    QString message;
    QList<QPair<QString, QString>> keyRows;
    QImage scaled;  // the last picture as scaled, for repaints that bring no new one
};

}  // namespace quon
