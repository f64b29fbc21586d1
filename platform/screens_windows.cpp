// The screens the window may stand on: the monitors' work areas, and the messages that say
// they changed (platform/screens.h).
#include "platform/screens.h"

#include <utility>

#include "platform/ui_handoff.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

std::function<void()>& screensChanged() {
    static std::function<void()> callback;
    return callback;
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& a = info.rcWork;
        reinterpret_cast<std::vector<Rect>*>(data)->push_back({a.left, a.top, a.right, a.bottom});
    }
    return TRUE;
}

}  // namespace

std::vector<Rect> screenAreas(Window*) {
    std::vector<Rect> areas;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&areas));
    return areas;
}

void onScreensChanged(std::function<void()> changed) {
    screensChanged() = std::move(changed);
}

void onScreensMessage() {
    // Later, from the loop: the window may be moved in the callback, which is better done
    // outside the system's broadcast.
    queueToUiThread([] {
        if (screensChanged()) {
            screensChanged()();
        }
    });
}

void moveWindow(Window* window, const Rect& outer) {
    if (HWND hwnd = windowHandle(window)) {
        SetWindowPos(hwnd, nullptr, outer.left, outer.top, outer.width(), outer.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace platform
