#include "platform/window.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/bitmap_impl.h"
#include "platform/resources.h"
#include "platform/window_impl.h"
#include "platform/window_testing.h"

namespace platform {

namespace {

// Mouse-key state in wParam of the pointer messages.
constexpr WParam kLeftButtonHeld = 0x0001;
constexpr WParam kRightButtonHeld = 0x0002;

// How far along an edge, from a corner, a press counts as the corner.
constexpr int kCornerZone = 12;

constexpr std::int32_t kMinTimerPeriod = 10;

std::map<std::wstring, WindowClass>& windowClasses() {
    static std::map<std::wstring, WindowClass> classes;
    return classes;
}

std::mutex hookMutex;
std::function<std::uint32_t()> tickSource;
std::function<void(const std::wstring&)> shellOpenHook;
std::function<void(Window*)> invalidateHook;

std::vector<Window*>& allWindows() {
    static std::vector<Window*> windows;
    return windows;
}

std::atomic<bool> quitPosted{false};
std::atomic<int> quitCode{0};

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

int toDevice(qreal logical, qreal ratio) {
    return qRound(logical * ratio);
}
int toLogical(std::int32_t device, qreal ratio) {
    return qRound(device / ratio);
}

QRect logicalRect(const Rect& r, qreal ratio) {
    return QRect(toLogical(r.left, ratio), toLogical(r.top, ratio), toLogical(r.width(), ratio),
                 toLogical(r.height(), ratio));
}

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

// ----- timers -----

struct TimerState {
    bool running = false;
    std::int32_t period = 0;
    TimerProc proc = nullptr;
    std::uint64_t generation = 0;  // bumped by every setTimer: a re-arm restarts the count
    std::uint64_t applied = 0;     // UI thread only
    QTimer* timer = nullptr;       // UI thread only
};

using TimerKey = std::pair<Window*, std::uintptr_t>;

std::mutex timerMutex;
std::map<TimerKey, TimerState>& timers() {
    static std::map<TimerKey, TimerState> states;
    return states;
}

void fireTimer(TimerKey key) {
    TimerProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        auto it = timers().find(key);
        if (it == timers().end() || !it->second.running) {
            return;
        }
        proc = it->second.proc;
    }
    if (proc != nullptr) {
        proc(key.first, kTimer, key.second, tickCount());
    } else {
        key.first->deliver(kTimer, key.second, 0);
    }
}

// Brings the QTimer in line with the latest requested state; UI thread only. Requests from
// other threads only record the state and queue this, so their order never matters.
void syncTimer(TimerKey key) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto it = timers().find(key);
    if (it == timers().end()) {
        return;
    }
    TimerState& state = it->second;
    if (!state.running) {
        if (state.timer != nullptr) {
            state.timer->stop();
        }
        state.applied = state.generation;
        return;
    }
    if (state.applied == state.generation && state.timer != nullptr && state.timer->isActive()) {
        return;
    }
    if (state.timer == nullptr) {
        state.timer = new QTimer(key.first);
        // A coarse timer may slip by a few percent; at short periods the slips lose ticks.
        state.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(state.timer, &QTimer::timeout, key.first, [key] { fireTimer(key); });
    }
    state.timer->start(state.period);
    state.applied = state.generation;
}

void requestTimerSync(TimerKey key) {
    if (onUiThread()) {
        syncTimer(key);
    } else {
        QMetaObject::invokeMethod(
            key.first, [key] { syncTimer(key); }, Qt::QueuedConnection);
    }
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Qt drops the window manager's close request for a window that a modal dialog blocks. The
// viewer must still end when asked to close while its settings dialog is open, so the
// request reaches the window procedure as kClose all the same.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
  public:
    BlockedCloseFilter(xcb_atom_t protocols, xcb_atom_t deleteWindow)
        : protocols_(protocols), deleteWindow_(deleteWindow) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->format != 32 || client->type != protocols_ ||
            client->data.data32[0] != deleteWindow_) {
            return false;
        }
        QWindow* modal = QGuiApplication::modalWindow();
        for (Window* window : allWindows()) {
            if (window->internalWinId() != client->window) {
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

  private:
    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
};

void installBlockedCloseFilter() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    static BlockedCloseFilter filter(internAtom(connection, "WM_PROTOCOLS"),
                                     internAtom(connection, "WM_DELETE_WINDOW"));
    qApp->installNativeEventFilter(&filter);
}

}  // namespace

bool onUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void initApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // The program's own name as argv[0]: the X11 window class reads "Ovisto" whatever the
    // executable file is called.
    static char arg0[] = "Ovisto";
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    static char* argv[] = {arg0, nullptr, nullptr, nullptr};
    static int argc = 1;
    // Placement, the "above" band and the global key grabs need X11, so a Wayland desktop
    // runs us through its X server. An explicit QT_QPA_PLATFORM (tests use offscreen) is
    // the caller's choice. The option, unlike the variable, is not inherited by the programs
    // we start (the help file's viewer).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        argv[1] = platformOption;
        argv[2] = xcb;
        argc = 3;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Ovisto"));
    new QApplication(argc, argv);
    // Hiding the main window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    installBlockedCloseFilter();
}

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

LParam Window::clientPointParam(const QPoint& pos) const {
    const qreal ratio = pixelRatio();
    const QPoint clientPos = pos - clientArea().topLeft();
    return makePointParam(static_cast<std::uint16_t>(toDevice(clientPos.x(), ratio)),
                          static_cast<std::uint16_t>(toDevice(clientPos.y(), ratio)));
}

Qt::Edges Window::frameEdgesAt(const QPoint& pos) const {
    if (clientArea().contains(pos) || !rect().contains(pos)) {
        return {};
    }
    Qt::Edges edges;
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

LResult Window::deliver(unsigned message, WParam wParam, LParam lParam) {
    if (proc == nullptr) {
        return defaultWindowProc(this, message, wParam, lParam);
    }
    return proc(this, message, wParam, lParam);
}

void Window::paintEvent(QPaintEvent*) {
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

void Window::resizeEvent(QResizeEvent*) {
    eraseDue = true;
    const Rect client = platform::clientRect(this);
    deliver(kSize, 0,
            makePointParam(static_cast<std::uint16_t>(client.right),
                           static_cast<std::uint16_t>(client.bottom)));
}

void Window::sendLeaveIfArmed() {
    if (leaveArmed) {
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
        deliver(kLeftButtonUp, buttonState(event->buttons()), point);
    } else if (event->button() == Qt::RightButton) {
        deliver(kRightButtonUp, buttonState(event->buttons()), point);
    }
}

void Window::leaveEvent(QEvent*) {
    sendLeaveIfArmed();
}

void Window::closeEvent(QCloseEvent* event) {
    // The procedure decides; its default destroys the window, which is only a message here.
    event->ignore();
    deliver(kClose, 0, 0);
}

void Window::startManualDrag(Drag kind, Qt::Edges edges) {
    drag = kind;
    dragEdges = edges;
    dragStartCursor = lastPointerGlobal;
    dragStartGeometry = geometry();
}

void Window::followDrag(const QPoint& globalPos) {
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
    QMetaObject::invokeMethod(
        window, [&] { result = window->deliver(message, wParam, lParam); },
        Qt::BlockingQueuedConnection);
    return result;
}

void postMessage(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (window == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        window, [window, message, wParam, lParam] { window->deliver(message, wParam, lParam); },
        Qt::QueuedConnection);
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

void invalidate(Window* window) {
    if (window == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (invalidateHook) {
            invalidateHook(window);
        }
    }
    if (onUiThread()) {
        window->update();
    } else {
        QMetaObject::invokeMethod(
            window, [window] { window->update(); }, Qt::QueuedConnection);
    }
}

void setInvalidateHook(std::function<void(Window*)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    invalidateHook = std::move(hook);
}

// ----- translucency -----

void setLayeredOpacity(Window* window, std::uint8_t opacity) {
    if (window == nullptr) {
        return;
    }
    window->layered = true;
    window->opacity = opacity;
    // The X property is the fraction times 0xFFFFFFFF, so byte b becomes b * 0x01010101.
    window->setWindowOpacity(opacity / 255.0);
}

void clearLayered(Window* window) {
    if (window == nullptr) {
        return;
    }
    window->layered = false;
    window->opacity = 255;
    window->setWindowOpacity(1.0);
}

bool isLayered(Window* window) {
    return window != nullptr && window->layered;
}

std::uint8_t layeredOpacity(Window* window) {
    return window != nullptr && window->layered ? window->opacity : 255;
}

// ----- pointer -----

bool trackMouseLeave(Window* window) {
    if (window == nullptr) {
        return false;
    }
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
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    return {toDevice(pos.x(), ratio), toDevice(pos.y(), ratio)};
}

// ----- timers -----

void setTimer(Window* window, std::uintptr_t id, std::int32_t periodMs, TimerProc proc) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        TimerState& state = timers()[key];
        state.running = true;
        state.period = std::max(periodMs, kMinTimerPeriod);
        state.proc = proc;
        ++state.generation;
    }
    requestTimerSync(key);
}

void killTimer(Window* window, std::uintptr_t id) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        auto it = timers().find(key);
        if (it == timers().end() || !it->second.running) {
            return;
        }
        it->second.running = false;
        ++it->second.generation;
    }
    requestTimerSync(key);
}

bool isTimerRunning(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto it = timers().find({window, id});
    return it != timers().end() && it->second.running;
}

std::int32_t timerPeriod(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto it = timers().find({window, id});
    return it != timers().end() && it->second.running ? it->second.period : -1;
}

// ----- loop, clock, process -----

int runMessageLoop() {
    initApplication();
    // A quit posted before the loop starts ends it at once, as the quit message would.
    if (!quitPosted.exchange(false)) {
        const int result = QApplication::exec();
        if (!quitPosted.exchange(false)) {
            return result;
        }
    }
    return quitCode.load();
}

void postQuitMessage(int code) {
    quitCode = code;
    quitPosted = true;
    QCoreApplication::exit(code);
}

std::uint32_t tickCount() {
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (tickSource) {
            return tickSource();
        }
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void setTickSource(std::function<std::uint32_t()> source) {
    std::lock_guard<std::mutex> lock(hookMutex);
    tickSource = std::move(source);
}

std::wstring executablePath() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(buffer.size()))
        .toStdWString();
}

void shellOpen(const std::wstring& path) {
    std::function<void(const std::wstring&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = shellOpenHook;
    }
    if (hook) {
        hook(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(path)));
}

void setShellOpenHook(std::function<void(const std::wstring&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    shellOpenHook = std::move(hook);
}

// ----- for tests -----

std::unique_ptr<Bitmap> grabClientArea(Window* window) {
    if (window == nullptr) {
        return nullptr;
    }
    return bitmapFromImage(window->grab(window->clientArea()).toImage());
}

namespace {

void sendMouse(Window* window, QEvent::Type type, Point windowPos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    const QPointF local(windowPos.x, windowPos.y);
    const QPointF global = window->mapToGlobal(local);
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

Point toWindowPos(Point clientPos) {
    return {clientPos.x + kSizingFrame, clientPos.y + kSizingFrame};
}

}  // namespace

void simulateMouseMove(Window* window, Point windowPos, bool leftHeld) {
    sendMouse(window, QEvent::MouseMove, windowPos, Qt::NoButton,
              leftHeld ? Qt::LeftButton : Qt::NoButton);
}

void simulatePress(Window* window, Point windowPos, bool right) {
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    sendMouse(window, QEvent::MouseButtonPress, windowPos, button, button);
}

void simulateRelease(Window* window, Point windowPos, bool right) {
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    sendMouse(window, QEvent::MouseButtonRelease, windowPos, button, Qt::NoButton);
}

void simulateLeave(Window* window) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(window, &event);
}

void simulateClose(Window* window) {
    QCloseEvent event;
    QApplication::sendEvent(window, &event);
}

Point clientToWindow(Point clientPos) {
    return toWindowPos(clientPos);
}

void processEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

std::string cursorShapeName(Window* window) {
    if (window == nullptr) {
        return {};
    }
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
