// The main window: creation, message handling, painting, the title strip and dragging.
#include "ui/main_window.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "platform/bitmap.h"
#include "platform/frame_presenter.h"
#include "platform/paint.h"
#include "platform/pointer.h"
#include "platform/screens.h"
#include "platform/translucency.h"
#include "platform/window.h"
#include "ui/commands.h"
#include "ui/hotkey_registration.h"
#include "ui/main_window_opacity.h"
#include "ui/paint_wait_probe.h"
#include "ui/settings_dialog.h"
#include "ui/trust_question.h"
#include "ui/window_placement.h"

namespace {

constexpr int kLargeIcon = 102;
constexpr int kSmallIcon = 103;
constexpr int kTitleStripBitmap = 104;
constexpr int kCloseBitmap = 105;
constexpr int kSettingsBitmap = 106;
constexpr int kHideBitmap = 107;

constexpr std::int32_t kStripHeight = 17;
constexpr std::int32_t kStatusX = 10;
constexpr std::int32_t kStatusY = 20;

constexpr std::int32_t kMinClientWidth = 100;
constexpr std::int32_t kMinClientHeight = 100;
constexpr std::int32_t kMaxClientWidth = 640;
constexpr std::int32_t kMaxClientHeight = 480;

void repaintRequest() {
    platform::invalidate(theApp->mainWindow);
}

// Frames go straight into the client area unless the title strip is drawn over them.
void updateFrameTarget() {
    platform::setFrameTarget(theApp->mainWindow, !theApp->titleStripHidden);
}

// x + width from the configuration file, kept inside the 32-bit range.
std::int32_t farEdge(std::int32_t origin, std::int32_t extent) {
    const std::int64_t edge = std::int64_t{origin} + extent;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        edge, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void applySizeLimits(platform::Window* window, platform::MinMaxInfo* info) {
    if (info == nullptr) {
        return;
    }
    // From the fixed frame, not from outer minus client now: a window created at a rectangle
    // too small for its frame (a stored width of 4) has a clipped client area, and limits
    // taken from that would hold for the whole run.
    const platform::Point frame = platform::sizingFrameSize(window);
    const std::int32_t frameWidth = frame.x;
    const std::int32_t frameHeight = frame.y;
    info->minTrackSize = {frameWidth + kMinClientWidth, frameHeight + kMinClientHeight};
    info->maxTrackSize = {frameWidth + kMaxClientWidth, frameHeight + kMaxClientHeight};
}

// Minimized, nobody sees the frames: they stop as when we hide the window ourselves and come
// back with the window. The buttons and the size keep what the window had before.
void onSize(platform::WParam kind, std::uint32_t width, std::uint32_t height) {
    if (kind == platform::kSizeMinimized) {
        if (!theApp->windowMinimized.exchange(true)) {
            stopFrames();
        }
        return;
    }
    const auto w = static_cast<std::int32_t>(width);
    theApp->settingsButtonRect = {w - 30, 2, w - 17, 15};
    theApp->hideButtonRect = {w - 15, 2, w - 2, 15};
    publishClientSize(w, static_cast<std::int32_t>(height));
    updateFrameTarget();
    if (theApp->windowMinimized.exchange(false) && !theApp->windowHidden) {
        startFrames();
    }
}

// A rectangle saved for a monitor that is gone, or a screen that shrank, would leave the
// window where nobody can take hold of it: it moves onto the nearest screen, and that place is
// what is saved.
void keepWindowReachable() {
    platform::Window* window = theApp->mainWindow;
    if (window == nullptr) {
        return;
    }
    platform::MinMaxInfo limits;
    applySizeLimits(window, &limits);
    const platform::Rect outer = platform::windowRect(window);
    const platform::Rect place =
        reachablePlace(outer, platform::sizingFrameSize(window).x / 2,
                       platform::screenAreas(window), limits.minTrackSize, limits.maxTrackSize);
    if (!(place == outer)) {
        platform::moveWindow(window, place);
    }
}

}  // namespace

void createMainWindow() {
    logLine(4, "Create main window");

    platform::WindowClass windowClass;
    windowClass.name = L"Ovisto";
    windowClass.proc = mainWindowProc;
    windowClass.largeIcon = kLargeIcon;
    windowClass.smallIcon = kSmallIcon;
    platform::registerWindowClass(windowClass);

    // Read before the window exists: its creation starts the connection worker.
    const Settings& settings = theApp->settings;
    const platform::Rect outer{settings.x, settings.y, farEdge(settings.x, settings.width),
                               farEdge(settings.y, settings.height)};
    const bool alwaysTop = settings.alwaystop;
    const std::int32_t alpha = settings.alpha;
    const std::uint16_t hotkey = settings.hotkey;
    const std::uint16_t hotkeySwitching = settings.hotkey_switching;

    // The creation message has already stored the handle (the connection worker, started
    // there, reads it); only a window that never got that far is stored here.
    platform::Window* window = platform::createWindow(L"Ovisto", L"Ovisto", outer);
    if (theApp->mainWindow == nullptr) {
        theApp->mainWindow = window;
    }

    theApp->titleStripBitmap = platform::loadBitmap(theApp->instance, kTitleStripBitmap);
    theApp->closeBitmap = platform::loadBitmap(theApp->instance, kCloseBitmap);
    theApp->settingsBitmap = platform::loadBitmap(theApp->instance, kSettingsBitmap);
    theApp->hideBitmap = platform::loadBitmap(theApp->instance, kHideBitmap);

    // A show command of 0 asks for a hidden start; the next step shows the window anyway.
    platform::showWindow(window, theApp->showCommand != 0);
    theApp->windowHidden = false;
    platform::updateWindow(window);

    platform::setWindowPos(window, alwaysTop, outer);
    keepWindowReachable();
    platform::onScreensChanged(keepWindowReachable);

    if (alpha < 100) {
        applyTransparency(alpha);
    }

    addTrayIcon();
    registerHotkey(hotkey, kHotkeyToggleWindow);
    registerHotkey(hotkeySwitching, kHotkeyAutoSwitch);
}

platform::LResult mainWindowProc(platform::Window* window, unsigned message,
                                 platform::WParam wParam, platform::LParam lParam) {
    if (theApp == nullptr) {
        return platform::defaultWindowProc(window, message, wParam, lParam);
    }
    const std::uint32_t x = platform::lowWord(static_cast<std::uintptr_t>(lParam));
    const std::uint32_t y = platform::highWord(static_cast<std::uintptr_t>(lParam));

    switch (message) {
        case platform::kCreate:
            // The worker makes repaint requests on it as soon as it runs.
            theApp->mainWindow = window;
            {
                const platform::Rect client = platform::clientRect(window);
                publishClientSize(client.width(), client.height());
            }
            startConnectionWorker();
            return platform::defaultWindowProc(window, message, wParam, lParam);
        case platform::kDestroy:
            platform::clearFrameTarget();
            onDestroy();
            return 0;
        case platform::kSize:
            onSize(wParam, x, y);
            return 0;
        case platform::kPaint:
            paintMainWindow();
            return 0;
        case platform::kEraseBackground:
            // Every paint covers the whole client area.
            return 0;
        case platform::kGetMinMaxInfo:
            applySizeLimits(window, reinterpret_cast<platform::MinMaxInfo*>(lParam));
            return platform::defaultWindowProc(window, message, wParam, lParam);
        case platform::kCommand:
            onCommand(static_cast<std::int32_t>(wParam));
            return 0;
        case platform::kMouseMove:
            onMouseMove(y);
            return platform::defaultWindowProc(window, message, wParam, lParam);
        case platform::kLeftButtonDown:
            onLeftButtonDown(x, y);
            return 0;
        case platform::kRightButtonDown:
            showCameraMenu();
            return 0;
        case platform::kMouseLeave:
            theApp->mouseTracking = false;
            theApp->titleStripHidden = true;
            updateFrameTarget();
            repaintRequest();
            return platform::defaultWindowProc(window, message, wParam, lParam);
        case platform::kHotkey:
            onHotkey(static_cast<int>(wParam));
            return 0;
        case platform::kTrayCallback:
            onTrayNotify(static_cast<unsigned>(lParam));
            return 0;
        case platform::kOpenSettingsRequest:
            // A worker found no cameras and waits here until the dialog has closed.
            openSettingsDialog();
            return 0;
        case platform::kTrustQuestionRequest:
            // A worker had a certificate refused and waits here for the user's answer.
            return askTrustQuestion(*reinterpret_cast<const net::TlsRefusal*>(lParam)) ? 1 : 0;
        default:
            return platform::defaultWindowProc(window, message, wParam, lParam);
    }
}

void paintMainWindow() {
    platform::Window* window = theApp->mainWindow;
    platform::PaintContext dc = platform::beginPaint(window);
    const platform::Rect client = platform::clientRect(window);
    const std::int32_t cw = client.width();
    {
        const bool probe = paintWaitProbeOn();
        const auto asked =
            probe ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        boost::mutex::scoped_lock lock(theApp->frameLock);
        if (probe) {
            recordPaintWait(std::chrono::steady_clock::now() - asked);
        }
        if (theApp->frameBitmap && theApp->frameWidth == cw &&
            theApp->frameHeight == client.height()) {
            // Decoded at the window's own size: copied as it is, nothing to scale.
            dc.blit(*theApp->frameBitmap, client);
        } else if (theApp->frameBitmap) {
            dc.stretchBitmap(*theApp->frameBitmap, {0, 0, cw, client.height()});
        } else {
            dc.fillBlack(client);
        }
        dc.textOut(kStatusX, kStatusY, theApp->statusText);
    }
    if (!theApp->titleStripHidden) {
        if (theApp->titleStripBitmap) {
            dc.stretchBitmap(*theApp->titleStripBitmap, {0, 0, cw, kStripHeight});
        }
        if (theApp->closeBitmap) {
            dc.blit(*theApp->closeBitmap, theApp->closeButtonRect);
        }
        if (theApp->settingsBitmap) {
            dc.blit(*theApp->settingsBitmap, theApp->settingsButtonRect);
        }
        if (theApp->hideBitmap) {
            dc.blit(*theApp->hideBitmap, theApp->hideButtonRect);
        }
    }
    platform::endPaint(window, dc);
}

void onLeftButtonDown(std::uint32_t x, std::uint32_t y) {
    // The buttons act where they sit, drawn or not.
    const auto px = static_cast<std::int32_t>(x);
    const auto py = static_cast<std::int32_t>(y);
    if (theApp->closeButtonRect.contains(px, py)) {
        platform::sendMessage(theApp->mainWindow, platform::kDestroy, 0, 0);
        return;
    }
    if (theApp->settingsButtonRect.contains(px, py) && !theApp->connecting) {
        openSettingsDialog();
        return;
    }
    if (theApp->hideButtonRect.contains(px, py)) {
        platform::showWindow(theApp->mainWindow, false);
        theApp->windowHidden = true;
        stopFrames();
        return;
    }
    platform::releaseCapture();
    platform::sendMessage(theApp->mainWindow, platform::kSysCommand, platform::kSysMove, 0);
}

void onMouseMove(std::uint32_t y) {
    // Row 17, just below the strip, still counts as over it.
    if (y > static_cast<std::uint32_t>(kStripHeight)) {
        if (!theApp->titleStripHidden) {
            theApp->titleStripHidden = true;
            updateFrameTarget();
            repaintRequest();
        }
    } else if (theApp->titleStripHidden) {
        theApp->titleStripHidden = false;
        updateFrameTarget();
        repaintRequest();
    }
    if (!theApp->mouseTracking) {
        theApp->mouseTracking = platform::trackMouseLeave(theApp->mainWindow);
    }
}
