// Windows: global hotkeys are the system's own, registered for the window's handle; the
// combination then arrives at the window as WM_HOTKEY (kHotkey) with the id. A key held down
// fires once, not again with the keyboard's repeat.
#include "platform/hotkeys.h"

#include <windows.h>

#include "platform/win32.h"

namespace platform {

static_assert(kModAlt == MOD_ALT && kModControl == MOD_CONTROL && kModShift == MOD_SHIFT &&
              kModWin == MOD_WIN && kHotkey == WM_HOTKEY);

bool registerHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return false;
    }
    // What the id had goes first, also when the new combination cannot be had.
    UnregisterHotKey(hwnd, id);
    if (virtualKey == 0 || virtualKey > 0xFE) {
        return false;
    }
    const UINT held = modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN);
    return RegisterHotKey(hwnd, id, held | MOD_NOREPEAT, virtualKey) != FALSE;
}

bool grabHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    // There is no other way of holding a hotkey here.
    return registerHotKey(window, id, modifiers, virtualKey);
}

bool unregisterHotKey(Window* window, int id) {
    HWND hwnd = windowHandle(window);
    return hwnd != nullptr && UnregisterHotKey(hwnd, id) != FALSE;
}

}  // namespace platform
