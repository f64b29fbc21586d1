// Pointer input of a window: pointer events as mouse messages of the client area, the sizing
// frame (its cursor shapes, presses that resize), the move and resize we follow ourselves
// where the window manager does not, and leave notification.
#include "platform/pointer.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "platform/window_impl.h"

namespace platform {

namespace {

// Mouse-key state in wParam of the pointer messages.
constexpr WParam kLeftButtonHeld = 0x0001;
constexpr WParam kRightButtonHeld = 0x0002;

// How far along an edge, from a corner, a press counts as the corner.
constexpr int kCornerZone = 12;

// Only the left and right buttons have a bit, any other held button adds nothing. Both held
// together give 0x0003.
WParam buttonState(Qt::MouseButtons buttons) {
    WParam state = 0;
    if (buttons & Qt::LeftButton) {
        state |= kLeftButtonHeld;
    }
    if (buttons & Qt::RightButton) {
        state |= kRightButtonHeld;
    }
    return state;
}

// Corners are tested first, because a corner has two edges set and would also match the
// single-edge tests below. Callers pass a non-empty set, so what reaches the last return is the
// top or the bottom edge alone.
Qt::CursorShape edgeCursor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom)) {
        return Qt::SizeFDiagCursor;
    }
    if ((right && top) || (left && bottom)) {
        return Qt::SizeBDiagCursor;
    }
    if (left || right) {
        return Qt::SizeHorCursor;
    }
    return Qt::SizeVerCursor;
}

}  // namespace

// Takes a position in the window widget's own coordinates, moves its origin to the client area's
// corner and then scales it to device pixels. Each coordinate is packed as 16 bits, so a negative
// one would wrap; the mouse handlers here call this only for positions inside the client area.
LParam Window::clientPointParam(const QPoint& pos) const {
    const qreal ratio = pixelRatio();
    const QPoint clientPos = pos - clientArea().topLeft();
    return makePointParam(static_cast<std::uint16_t>(toDevice(clientPos.x(), ratio)),
                          static_cast<std::uint16_t>(toDevice(clientPos.y(), ratio)));
}

Qt::Edges Window::frameEdgesAt(const QPoint& pos) const {
    // An empty result means "not on the frame", and the callers test it as false.
    if (clientArea().contains(pos) || !rect().contains(pos)) {
        return {};
    }
    Qt::Edges edges;
    // At most half the window, so that the two corner zones never overlap. With a width of 16 the
    // zone is 8; at 12 a press on the top edge at x = 6 would be near left and right at once.
    const int zoneX = std::min(kCornerZone, width() / 2);
    const int zoneY = std::min(kCornerZone, height() / 2);
    const bool nearLeft = pos.x() < zoneX;
    const bool nearRight = pos.x() >= width() - zoneX;
    const bool nearTop = pos.y() < zoneY;
    const bool nearBottom = pos.y() >= height() - zoneY;
    const bool onLeft = pos.x() < kSizingFrame;
    const bool onRight = pos.x() >= width() - kSizingFrame;
    const bool onTop = pos.y() < kSizingFrame;
    const bool onBottom = pos.y() >= height() - kSizingFrame;
    // An edge counts when the pointer is on it, or near it while on an adjoining edge. In a window
    // of 200 by 100 a press at (8, 0) is on the top edge and less than 12 from the left, so it
    // gives left and top together.
    if (onLeft || ((onTop || onBottom) && nearLeft)) {
        edges |= Qt::LeftEdge;
    }
    if (onRight || ((onTop || onBottom) && nearRight)) {
        edges |= Qt::RightEdge;
    }
    if (onTop || ((onLeft || onRight) && nearTop)) {
        edges |= Qt::TopEdge;
    }
    if (onBottom || ((onLeft || onRight) && nearBottom)) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void Window::sendLeaveIfArmed() {
    if (leaveArmed) {
        // Disarmed before the message goes out, so a handler that calls trackMouseLeave again
        // keeps its new request.
        leaveArmed = false;
        deliver(kMouseLeave, 0, 0);
    }
}

void Window::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    lastPointerGlobal = event->globalPosition().toPoint();
    if (drag != Drag::None) {
        followDrag(lastPointerGlobal);
        return;
    }
    const Qt::Edges edges = frameEdgesAt(pos);
    if (edges) {
        setCursor(edgeCursor(edges));
        // The frame belongs to the same widget, so Qt sends no leave event when the pointer moves
        // from the client area onto it.
        sendLeaveIfArmed();
        return;
    }
    setCursor(Qt::ArrowCursor);
    if (!clientArea().contains(pos)) {
        // Outside the window while a button holds the pointer: nothing of ours is under it.
        return;
    }
    deliver(kMouseMove, buttonState(event->buttons()), clientPointParam(pos));
}

void Window::handlePress(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    lastPointerGlobal = event->globalPosition().toPoint();
    const Qt::Edges edges = frameEdgesAt(pos);
    if (edges) {
        if (event->button() == Qt::LeftButton) {
            QWindow* handle = windowHandle();
            // The window manager is asked first. Where there is no native window yet or it
            // refuses, the later move events drive the resize through followDrag.
            if (handle == nullptr || !handle->startSystemResize(edges)) {
                startManualDrag(Drag::Resize, edges);
            }
        }
        return;
    }
    if (!clientArea().contains(pos)) {
        return;
    }
    const LParam point = clientPointParam(pos);
    const WParam state = buttonState(event->buttons());
    if (event->button() == Qt::LeftButton) {
        // Set only while the left press is being handled, for code that the handler calls.
        pressInProgress = true;
        deliver(kLeftButtonDown, state, point);
        pressInProgress = false;
    } else if (event->button() == Qt::RightButton) {
        deliver(kRightButtonDown, state, point);
    }
}

void Window::mousePressEvent(QMouseEvent* event) {
    handlePress(event);
}

// The class asks for no double clicks: the second press is a press like the first.
void Window::mouseDoubleClickEvent(QMouseEvent* event) {
    handlePress(event);
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    lastPointerGlobal = event->globalPosition().toPoint();
    // A release during a drag never reaches the client area. Only the left button ends the drag,
    // after the final position has been applied.
    if (drag != Drag::None) {
        if (event->button() == Qt::LeftButton) {
            followDrag(lastPointerGlobal);
            drag = Drag::None;
        }
        return;
    }
    if (!clientArea().contains(pos)) {
        return;
    }
    const LParam point = clientPointParam(pos);
    if (event->button() == Qt::LeftButton) {
        // Qt leaves the released button out of buttons(), so letting go of left while right is
        // held sends 0x0002.
        deliver(kLeftButtonUp, buttonState(event->buttons()), point);
    } else if (event->button() == Qt::RightButton) {
        deliver(kRightButtonUp, buttonState(event->buttons()), point);
    }
}

void Window::leaveEvent(QEvent*) {
    sendLeaveIfArmed();
}

void Window::startManualDrag(Drag kind, Qt::Edges edges) {
    drag = kind;
    dragEdges = edges;
    // Relies on lastPointerGlobal being current; handlePress updates it before coming here.
    dragStartCursor = lastPointerGlobal;
    dragStartGeometry = geometry();
}

void Window::followDrag(const QPoint& globalPos) {
    // Measured from the start of the drag, not from the previous event, so clamped steps add up no
    // error and returning the pointer restores the starting geometry.
    const QPoint delta = globalPos - dragStartCursor;
    if (drag == Drag::Move) {
        move(dragStartGeometry.topLeft() + delta);
        return;
    }
    if (drag != Drag::Resize) {
        return;
    }
    QRect g = dragStartGeometry;
    const QSize minSize = minimumSize();
    const QSize maxSize = maximumSize();
    if (dragEdges & Qt::LeftEdge) {
        const int w = std::clamp(g.width() - delta.x(), minSize.width(), maxSize.width());
        // The right edge stays put; QRect::right() is left + width - 1, hence the + 1. From left
        // 100 and width 300, a delta of 50 gives w = 250 and left = 150, with right() still 399.
        // The top edge works the same way.
        g.setLeft(g.right() + 1 - w);
    }
    if (dragEdges & Qt::RightEdge) {
        g.setWidth(std::clamp(g.width() + delta.x(), minSize.width(), maxSize.width()));
    }
    if (dragEdges & Qt::TopEdge) {
        const int h = std::clamp(g.height() - delta.y(), minSize.height(), maxSize.height());
        g.setTop(g.bottom() + 1 - h);
    }
    if (dragEdges & Qt::BottomEdge) {
        g.setHeight(std::clamp(g.height() + delta.y(), minSize.height(), maxSize.height()));
    }
    setGeometry(g);
}

bool trackMouseLeave(Window* window) {
    if (window == nullptr) {
        return false;
    }
    // Good for one notification: sendLeaveIfArmed clears it, so the caller must arm it again for
    // the next.
    window->leaveArmed = true;
    return true;
}

void releaseCapture() {
    if (QApplication::instance() == nullptr) {
        return;
    }
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
}

Point cursorPos() {
    const QPoint pos = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(pos);
    // The ratio of the screen under the pointer, or 1.0 when the position is on no screen.
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    return {toDevice(pos.x(), ratio), toDevice(pos.y(), ratio)};
}

}  // namespace platform
