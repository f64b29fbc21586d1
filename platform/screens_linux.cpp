// The screens the window may stand on (platform/screens.h).
#include "platform/screens.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <utility>

#include "platform/window_impl.h"

namespace platform {

namespace {

std::function<void()>& screensChanged() {
    static std::function<void()> callback;
    return callback;
}

// Queued: a screen that goes is still in the list while its signal is delivered.
void notify() {
    // The callback is looked up when the queued call runs, not when it is posted, so a replacement
    // made in between is the one called. Several changes in a row post several calls.
    QMetaObject::invokeMethod(
        QGuiApplication::instance(),
        [] {
            if (screensChanged()) {
                screensChanged()();
            }
        },
        Qt::QueuedConnection);
}

// Connections made for one screen; they go with the screen.
void watch(QScreen* screen) {
    QObject::connect(screen, &QScreen::availableGeometryChanged, screen,
                     [](const QRect&) { notify(); });
    QObject::connect(screen, &QScreen::geometryChanged, screen, [](const QRect&) { notify(); });
}

}  // namespace

std::vector<Rect> screenAreas(Window* window) {
    std::vector<Rect> areas;
    if (QGuiApplication::instance() == nullptr) {
        return areas;
    }
    // The window's ratio is applied to every screen, whatever the screen's own, because the areas
    // must be comparable with that window's rectangle. Without a window they stay in Qt's logical
    // units.
    const qreal ratio = window != nullptr ? window->pixelRatio() : 1.0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect a = screen->availableGeometry();
        const int left = toDevice(a.x(), ratio);
        const int top = toDevice(a.y(), ratio);
        // Rect holds edges, not sizes, so the converted width and height are added to the
        // converted origin: at ratio 2, x 100 and width 1000 give left 200 and right 2200.
        areas.push_back(
            {left, top, left + toDevice(a.width(), ratio), top + toDevice(a.height(), ratio)});
    }
    return areas;
}

void onScreensChanged(std::function<void()> changed) {
    // Read before the assignment below fills the slot. The connections reach the callback through
    // that slot, so replacing it needs no new ones; connecting again would run it twice for each
    // change. The first callback is to be set once the application exists, as there is nothing to
    // connect to earlier.
    const bool first = !screensChanged();
    screensChanged() = std::move(changed);
    if (!first || QGuiApplication::instance() == nullptr) {
        return;
    }
    auto* app = static_cast<QGuiApplication*>(QGuiApplication::instance());
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen* screen) {
        watch(screen);
        notify();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [](QScreen*) { notify(); });
}

void moveWindow(Window* window, const Rect& outer) {
    if (window == nullptr) {
        return;
    }
    const qreal ratio = window->pixelRatio();
    window->setGeometry(toLogical(outer.left, ratio), toLogical(outer.top, ratio),
                        toLogical(outer.width(), ratio), toLogical(outer.height(), ratio));
}

}  // namespace platform
