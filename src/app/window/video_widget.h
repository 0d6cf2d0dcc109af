// The client area: shows the display's video surface 1:1 from its top-left
// corner, clipped to the widget; the rest is the window's background.
#pragma once

#include <QWidget>

namespace quon {

class CDisplaySurface;
class CWindowPresenter;

class CVideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit CVideoWidget(QWidget* parent = nullptr);

    // Both may be null (no display: only the background is painted).
    void SetSource(CDisplaySurface* display, CWindowPresenter* presenter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CDisplaySurface* display = nullptr;
    CWindowPresenter* presenter = nullptr;
};

}  // namespace quon
