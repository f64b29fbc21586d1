// Private to the platform layer: the Qt widget behind a Window and the paint context's
// painter. Other platform files (menus, dialogs, the tray) reach the widget through here.
#pragma once

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <string>

#include "platform/paint.h"
#include "platform/window.h"

namespace platform {

struct PaintContext::Impl {
    QPainter* painter = nullptr;
    qreal pixelRatio = 1.0;
};

// A frameless top-level widget: the client area is inset by kSizingFrame on every side and
// the band around it is the sizing frame.
class Window : public QWidget {
  public:
    Window(const WindowClass& windowClass, const std::wstring& title);

    WindowProc proc = nullptr;
    std::wstring className;

    bool layered = false;
    std::uint8_t opacity = 255;
    bool leaveArmed = false;
    bool eraseDue = true;
    bool destroyed = false;

    // A move or resize that follows the pointer when the window manager does not do it.
    enum class Drag { None, Move, Resize };
    Drag drag = Drag::None;
    Qt::Edges dragEdges;
    QPoint dragStartCursor;
    QRect dragStartGeometry;
    QPoint lastPointerGlobal;      // of the last pointer event, logical screen pixels
    bool pressInProgress = false;  // a left press is being handled

    // Valid only inside paintEvent.
    PaintContext::Impl* activePaint = nullptr;

    qreal pixelRatio() const;
    QRect clientArea() const;  // widget coordinates
    // A widget position as the pointer parameter of a mouse message: client-area device
    // pixels, x in the low and y in the high 16 bits.
    LParam clientPointParam(const QPoint& pos) const;
    Qt::Edges frameEdgesAt(const QPoint& pos) const;
    LResult deliver(unsigned message, WParam wParam, LParam lParam);

    void startManualDrag(Drag kind, Qt::Edges edges);
    void followDrag(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void sendLeaveIfArmed();
    void handlePress(QMouseEvent* event);
};

inline QWidget* windowWidget(Window* window) {
    return window;
}

// Whether the caller runs on the thread that owns the widgets.
bool onUiThread();

}  // namespace platform
