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

// A hidden window of a class of its own (registered here) with `procedure` as its window
// procedure, for what the layer hears from the system outside the program's windows: a
// top-level popup that hears broadcasts, or with HWND_MESSAGE as `parent` a message-only one.
inline HWND createHiddenWindow(const wchar_t* className, WNDPROC procedure, DWORD exStyle,
                               DWORD style, HWND parent) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = moduleInstance();
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(exStyle, className, L"", style, 0, 0, 0, 0, parent, nullptr,
                           moduleInstance(), nullptr);
}

// UTF-16 text of the layer's std::wstring (on Windows wchar_t is 16 bits already).
inline const wchar_t* wideText(const std::wstring& text) {
    return text.c_str();
}

}  // namespace platform
