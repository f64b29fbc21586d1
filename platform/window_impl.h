// Private to the platform layer: the Qt widget behind a Window. Other platform files (timers,
// the pointer, translucency, dialogs) reach the widget through here.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/paint_impl.h"
#include "platform/window.h"

namespace platform {

// Logical (widget) pixels to device pixels and back, rounded to the nearest.
inline int toDevice(qreal logical, qreal ratio) {
    return qRound(logical * ratio);
}
inline int toLogical(std::int32_t device, qreal ratio) {
    return qRound(device / ratio);
}

// A frameless top-level widget: the client area is inset by kSizingFrame on every side and
// the band around it is the sizing frame.
// Its pointer events, the sizing frame and the drags are handled in pointer.cpp.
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
    bool minimizedReported = false;  // the last kSize said minimized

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
    // kSize with the client area's size in device pixels now.
    void deliverSize();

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
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sendLeaveIfArmed();
    void handlePress(QMouseEvent* event);
};

// Called on the UI thread as a paint of `window` starts, once frames may be put straight into
// a window (platform/frame_presenter_linux.cpp sets it).
using PaintStartHook = void (*)(Window* window);
extern std::atomic<PaintStartHook> paintStartHook;

inline QWidget* windowWidget(Window* window) {
    return window;
}

}  // namespace platform
