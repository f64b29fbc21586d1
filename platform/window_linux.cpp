// Windows: the widget behind each one (painting, size, close), window classes and creation,
// messages, visibility and placement, repaint requests and the painting hand-off.
#include "platform/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QPaintEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap_impl.h"
#include "platform/resources.h"
#include "platform/ui_handoff.h"
#include "platform/window_impl.h"
#include "platform/window_repaint_impl.h"
#include "platform/x11.h"

namespace platform {

namespace {

std::map<std::wstring, WindowClass>& windowClasses() {
    static std::map<std::wstring, WindowClass> classes;
    return classes;
}

std::vector<Window*>& allWindows() {
    static std::vector<Window*> windows;
    return windows;
}

QRect logicalRect(const Rect& r, qreal ratio) {
    return QRect(toLogical(r.left, ratio), toLogical(r.top, ratio), toLogical(r.width(), ratio),
                 toLogical(r.height(), ratio));
}

// Qt drops the window manager's close request for a window that a modal dialog blocks. The
// viewer must still end when asked to close while its settings dialog is open, so the
// request reaches the window procedure as kClose all the same.
bool closeBlockedWindow(std::uint32_t nativeWindow) {
    QWindow* modal = QGuiApplication::modalWindow();
    for (Window* window : allWindows()) {
        if (window->internalWinId() != nativeWindow) {
            continue;
        }
        if (modal == nullptr || modal == window->windowHandle()) {
            return false;  // not blocked: Qt delivers it as a close event
        }
        QMetaObject::invokeMethod(
            window, [window] { window->deliver(kClose, 0, 0); }, Qt::QueuedConnection);
        return true;
    }
    return false;
}

}  // namespace

std::atomic<PaintStartHook> paintStartHook{nullptr};

// ----- Window -----

Window::Window(const WindowClass& windowClass, const std::wstring& title)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      proc(windowClass.proc),
      className(windowClass.name) {
    // Every paint covers the whole client area; nothing is erased underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setWindowTitle(QString::fromStdWString(title));
    setObjectName(QString::fromStdWString(windowClass.name));
    QIcon icon = loadIconResource(windowClass.largeIcon);
    const QIcon small = loadIconResource(windowClass.smallIcon);
    for (const QSize& size : small.availableSizes()) {
        if (!icon.availableSizes().contains(size)) {
            icon.addPixmap(small.pixmap(size));
        }
    }
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    setCursor(Qt::ArrowCursor);
}

qreal Window::pixelRatio() const {
    return devicePixelRatioF();
}

QRect Window::clientArea() const {
    return QRect(kSizingFrame, kSizingFrame, std::max(0, width() - 2 * kSizingFrame),
                 std::max(0, height() - 2 * kSizingFrame));
}

LResult Window::deliver(unsigned message, WParam wParam, LParam lParam) {
    if (proc == nullptr) {
        return defaultWindowProc(this, message, wParam, lParam);
    }
    return proc(this, message, wParam, lParam);
}

void Window::paintEvent(QPaintEvent*) {
    if (const PaintStartHook hook = paintStartHook.load()) {
        hook(this);
    }
    QPainter painter(this);
    const QRect client = clientArea();
    // The sizing frame: the face colour with a dark outline, so the edge is visible on any
    // background.
    const QRegion frame = QRegion(rect()).subtracted(QRegion(client));
    painter.setClipRegion(frame);
    painter.fillRect(rect(), QColor(0xD4, 0xD0, 0xC8));
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(QColor(0xFF, 0xFF, 0xFF));
    painter.drawLine(1, 1, width() - 3, 1);
    painter.drawLine(1, 1, 1, height() - 3);

    painter.setClipRect(client);
    painter.translate(client.topLeft());
    const qreal ratio = pixelRatio();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    PaintContext::Impl impl;
    impl.painter = &painter;
    impl.pixelRatio = ratio;
    activePaint = &impl;
    if (eraseDue) {
        eraseDue = false;
        deliver(kEraseBackground, 0, 0);
    }
    deliver(kPaint, 0, 0);
    activePaint = nullptr;
}

void Window::deliverSize() {
    if (minimizedReported) {
        // Resized while iconic: it still shows nothing until it is restored.
        deliver(kSize, kSizeMinimized, 0);
        return;
    }
    const Rect client = platform::clientRect(this);
    deliver(kSize, kSizeRestored,
            makePointParam(static_cast<std::uint16_t>(client.right),
                           static_cast<std::uint16_t>(client.bottom)));
}

void Window::resizeEvent(QResizeEvent*) {
    eraseDue = true;
    deliverSize();
}

void Window::changeEvent(QEvent* event) {
    // The window manager iconifying the window (WM_STATE iconic, _NET_WM_STATE_HIDDEN) and
    // restoring it, as Qt reports them.
    if (event->type() == QEvent::WindowStateChange && isMinimized() != minimizedReported) {
        minimizedReported = isMinimized();
        deliverSize();
    }
    QWidget::changeEvent(event);
}

bool Window::event(QEvent* event) {
    // A new native window (the first, or one Qt made again) gets the expose filter below.
    if (event->type() == QEvent::WinIdChange) {
        if (QWindow* handle = windowHandle()) {
            handle->installEventFilter(this);
        }
    }
    // On another screen the logical size stays and the pixel ratio, and so the size in
    // device pixels, may change without a resize.
    if (event->type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        || event->type() == QEvent::DevicePixelRatioChange
#endif
    ) {
        eraseDue = true;
        deliverSize();
    }
    return QWidget::event(event);
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    // Frames put straight into the window never reach Qt's backing store, so what it would
    // flush for an expose (uncovered, restored, back on screen) may be an older picture. The
    // whole window marked dirty first makes Qt paint it from the stored frame and flush that.
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void Window::closeEvent(QCloseEvent* event) {
    // The procedure decides; its default destroys the window, which is only a message here.
    event->ignore();
    deliver(kClose, 0, 0);
}

// ----- classes, creation, messages -----

bool registerWindowClass(const WindowClass& windowClass) {
    if (windowClass.name.empty()) {
        return false;
    }
    windowClasses()[windowClass.name] = windowClass;
    return true;
}

Window* createWindow(const std::wstring& className, const std::wstring& title, const Rect& outer) {
    initApplication();
    installBlockedCloseFilter(closeBlockedWindow);
    const auto found = windowClasses().find(className);
    if (found == windowClasses().end()) {
        return nullptr;
    }
    auto* window = new Window(found->second, title);
    allWindows().push_back(window);
    const qreal ratio = window->pixelRatio();
    window->setGeometry(logicalRect(outer, ratio));

    MinMaxInfo info;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize desktop =
        screen != nullptr ? screen->virtualSize() * ratio : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int frame = toDevice(kSizingFrame, ratio);
    info.maxSize = {desktop.width() + 2 * frame, desktop.height() + 2 * frame};
    info.maxPosition = {-frame, -frame};
    info.minTrackSize = {2 * frame + 1, 2 * frame + 1};
    info.maxTrackSize = info.maxSize;
    window->deliver(kGetMinMaxInfo, 0, reinterpret_cast<LParam>(&info));
    const auto logicalSize = [ratio](Point p) {
        return QSize(std::clamp(toLogical(p.x, ratio), 0, QWIDGETSIZE_MAX),
                     std::clamp(toLogical(p.y, ratio), 0, QWIDGETSIZE_MAX));
    };
    window->setMinimumSize(logicalSize(info.minTrackSize));
    window->setMaximumSize(logicalSize(info.maxTrackSize).expandedTo(window->minimumSize()));

    if (window->deliver(kCreate, 0, 0) == -1) {
        allWindows().pop_back();
        delete window;
        return nullptr;
    }
    return window;
}

LResult defaultWindowProc(Window* window, unsigned message, WParam wParam, LParam) {
    if (window == nullptr) {
        return 0;
    }
    switch (message) {
        case kClose:
            window->deliver(kDestroy, 0, 0);
            window->destroyed = true;
            window->hide();
            return 0;
        case kSysCommand:
            if ((wParam & 0xFFF0) == (kSysMove & 0xFFF0)) {
                window->drag = Window::Drag::None;
                QWindow* handle = window->windowHandle();
                if (handle == nullptr || !handle->startSystemMove()) {
                    // No window manager support: follow the pointer ourselves until release.
                    if (!window->pressInProgress) {
                        window->lastPointerGlobal = QCursor::pos();
                    }
                    window->startManualDrag(Window::Drag::Move, {});
                }
            }
            return 0;
        case kEraseBackground:
            if (window->activePaint != nullptr) {
                const Rect client = clientRect(window);
                window->activePaint->painter->fillRect(
                    QRect(0, 0, client.right, client.bottom),
                    QApplication::palette().color(QPalette::Button));
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

LResult sendMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (window == nullptr) {
        return 0;
    }
    if (onUiThread()) {
        return window->deliver(message, wParam, lParam);
    }
    LResult result = 0;
    runOnUiThreadAndWait([&] { result = window->deliver(message, wParam, lParam); });
    return result;
}

void postMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (window == nullptr) {
        return;
    }
    queueToUiThread(
        [window, message, wParam, lParam] { window->deliver(message, wParam, lParam); });
}

// ----- visibility, position, z-order -----

void showWindow(Window* window, bool show) {
    if (window == nullptr) {
        return;
    }
    if (show) {
        window->show();
    } else {
        window->hide();
    }
}

bool isWindowVisible(Window* window) {
    return window != nullptr && window->isVisible();
}

void updateWindow(Window* window) {
    if (window != nullptr && window->isVisible()) {
        window->repaint();
    }
}

void setTopmost(Window* window, bool topmost) {
    if (window == nullptr) {
        return;
    }
    window->winId();  // makes sure the native window exists
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        return;
    }
    // On the window itself, not through the widget: the widget's setter recreates the native
    // window and hides it.
    handle->setFlag(Qt::WindowStaysOnTopHint, topmost);
    window->overrideWindowFlags(handle->flags());
}

bool isTopmost(Window* window) {
    if (window == nullptr) {
        return false;
    }
    const QWindow* handle = window->windowHandle();
    const Qt::WindowFlags flags = handle != nullptr ? handle->flags() : window->windowFlags();
    return flags.testFlag(Qt::WindowStaysOnTopHint);
}

void setWindowPos(Window* window, bool topmost, const Rect& outer) {
    if (window == nullptr) {
        return;
    }
    setTopmost(window, topmost);
    window->setGeometry(logicalRect(outer, window->pixelRatio()));
    window->show();
}

void setForegroundWindow(Window* window) {
    if (window == nullptr) {
        return;
    }
    window->raise();
    window->activateWindow();
}

Rect windowRect(Window* window) {
    if (window == nullptr) {
        return {};
    }
    const qreal ratio = window->pixelRatio();
    const QRect g = window->geometry();
    const int left = toDevice(g.x(), ratio);
    const int top = toDevice(g.y(), ratio);
    return {left, top, left + toDevice(g.width(), ratio), top + toDevice(g.height(), ratio)};
}

Rect clientRect(Window* window) {
    if (window == nullptr) {
        return {};
    }
    const qreal ratio = window->pixelRatio();
    const QRect client = window->clientArea();
    return {0, 0, toDevice(client.width(), ratio), toDevice(client.height(), ratio)};
}

Point sizingFrameSize(Window* window) {
    const qreal ratio = window != nullptr ? window->pixelRatio() : 1.0;
    const int frame = 2 * toDevice(kSizingFrame, ratio);
    return {frame, frame};
}

void requestRepaint(Window* window) {
    if (onUiThread()) {
        window->update();
    } else {
        queueToUiThread([window] { window->update(); });
    }
}

// ----- painting -----

PaintContext beginPaint(Window* window) {
    PaintContext context;
    context.impl = window != nullptr ? window->activePaint : nullptr;
    return context;
}

std::unique_ptr<Bitmap> grabClientArea(Window* window) {
    if (window == nullptr) {
        return nullptr;
    }
    return bitmapFromImage(window->grab(window->clientArea()).toImage());
}

}  // namespace platform
