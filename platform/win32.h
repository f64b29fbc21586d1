// Private to the Windows platform layer: the Win32 handles behind the layer's types, for the
// parts of the layer that hand a window to the system (menus, dialogs, the tray icon, hotkeys).
#pragma once

#include <windows.h>

#include <string>

#include "platform/types.h"

namespace platform {

// The window's handle; null for null.
HWND windowHandle(Window* window);
// The layer's window behind a handle; null when it is none of ours.
Window* windowFromHandle(HWND hwnd);
// The module that holds the program's resources (the .rc compiled into the executable).
HINSTANCE moduleInstance();

// UTF-16 text of the layer's std::wstring (on Windows wchar_t is 16 bits already).
inline const wchar_t* wideText(const std::wstring& text) {
    return text.c_str();
}

}  // namespace platform
