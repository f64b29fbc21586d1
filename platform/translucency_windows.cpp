// Window opacity: a layered window (WS_EX_LAYERED) with one constant alpha for all of it.
#include "platform/translucency.h"

#include "platform/win32.h"

namespace platform {

void setLayeredOpacity(Window* window, std::uint8_t opacity) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return;
    }
    const LONG style = GetWindowLongW(hwnd, GWL_EXSTYLE);
    if ((style & WS_EX_LAYERED) == 0) {
        SetWindowLongW(hwnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
    }
    SetLayeredWindowAttributes(hwnd, 0, opacity, LWA_ALPHA);
}

void clearLayered(Window* window) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return;
    }
    const LONG style = GetWindowLongW(hwnd, GWL_EXSTYLE);
    if ((style & WS_EX_LAYERED) == 0) {
        return;
    }
    // Every other extended style bit (the topmost band among them) stays.
    SetWindowLongW(hwnd, GWL_EXSTYLE, style & ~WS_EX_LAYERED);
    // No longer layered, the window shows what it paints itself again: all of it, at once.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
}

bool isLayered(Window* window) {
    HWND hwnd = windowHandle(window);
    return hwnd != nullptr && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
}

std::uint8_t layeredOpacity(Window* window) {
    if (!isLayered(window)) {
        return 255;
    }
    BYTE alpha = 255;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(windowHandle(window), nullptr, &alpha, &flags) ||
        (flags & LWA_ALPHA) == 0) {
        return 255;
    }
    return alpha;
}

}  // namespace platform
