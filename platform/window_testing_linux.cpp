// Test input: Qt pointer and close events sent straight to a window, and the cursor shape
// it shows.
#include "platform/window_testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>

#include "platform/window_impl.h"

namespace platform {

namespace {

// Builds Qt events on the stack and sends them synchronously, so the widget's handlers have
// finished when a simulate call returns. What those handlers queue, such as posted messages or
// repaints, waits until processEvents runs it.
void sendMouse(Window* window, QEvent::Type type, Point windowPos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    // Taken as logical widget pixels, with no pixel ratio applied: at ratio 2, position 10 lies at
    // device pixel 20.
    const QPointF local(windowPos.x, windowPos.y);
    const QPointF global = window->mapToGlobal(local);
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

Point toWindowPos(Point clientPos) {
    // The same inset as Window::clientArea, so client (0, 0) maps to (kSizingFrame, kSizingFrame).
    return {clientPos.x + kSizingFrame, clientPos.y + kSizingFrame};
}

}  // namespace

void simulateMouseMove(Window* window, Point windowPos, bool leftHeld) {
    // No button causes a move; a held one appears only in the button state.
    sendMouse(window, QEvent::MouseMove, windowPos, Qt::NoButton,
              leftHeld ? Qt::LeftButton : Qt::NoButton);
}

void simulatePress(Window* window, Point windowPos, bool right) {
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    sendMouse(window, QEvent::MouseButtonPress, windowPos, button, button);
}

void simulateRelease(Window* window, Point windowPos, bool right) {
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    // Qt's state after a release no longer includes the released button, unlike the press above.
    sendMouse(window, QEvent::MouseButtonRelease, windowPos, button, Qt::NoButton);
}

void simulateLeave(Window* window) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(window, &event);
}

void simulateClose(Window* window) {
    QCloseEvent event;
    // Reaches closeEvent directly, bypassing the native filter that handles windows blocked by a
    // dialog.
    QApplication::sendEvent(window, &event);
}

Point clientToWindow(Point clientPos) {
    return toWindowPos(clientPos);
}

void processEvents() {
    // Without an application object there is no queue to run.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

std::string cursorShapeName(Window* window) {
    if (window == nullptr) {
        return {};
    }
    // Reads the widget's own cursor, which is the arrow from construction until something sets
    // another.
    switch (window->cursor().shape()) {
        case Qt::ArrowCursor:
            return "arrow";
        case Qt::SizeHorCursor:
            return "horizontal";
        case Qt::SizeVerCursor:
            return "vertical";
        case Qt::SizeFDiagCursor:
            return "diagonal-nw-se";
        case Qt::SizeBDiagCursor:
            return "diagonal-ne-sw";
        default:
            return "other";
    }
}

}  // namespace platform
