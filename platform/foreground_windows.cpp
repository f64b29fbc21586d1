#include "platform/foreground.h"

#include "platform/win32.h"

namespace platform {

void bringToForeground(Window* window) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return;
    }
    // Restoring also shows a hidden window; showing alone would leave it minimized.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
}

}  // namespace platform
