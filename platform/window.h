// Top-level windows, their messages, timers and the message loop.
//
// A window created here is a frameless Qt widget with a 4-pixel sizing frame of our own
// around its client area. Qt events are translated into the messages of types.h and handed
// to the window procedure of its class, on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/types.h"

namespace platform {

using WindowProc = LResult (*)(Window* window, unsigned message, WParam wParam, LParam lParam);
using TimerProc = void (*)(Window* window, unsigned message, std::uintptr_t id, std::uint32_t time);

inline constexpr int kSizingFrame = 4;

struct WindowClass {
    std::wstring name;
    WindowProc proc = nullptr;
    int largeIcon = 0;  // icon resource numbers
    int smallIcon = 0;
};

// Creates the Qt application on first use (xcb, or offscreen in tests).
void initApplication();

bool registerWindowClass(const WindowClass& windowClass);

// Creates a hidden top-level window with `outer` as its outer rectangle in screen pixels.
// kGetMinMaxInfo and then kCreate reach the window procedure before it returns; the
// procedure can read the handle from its first argument.
Window* createWindow(const std::wstring& className, const std::wstring& title, const Rect& outer);

// Default processing: kClose destroys the window (bringing kDestroy), kSysCommand with
// kSysMove starts a system move, everything else does nothing.
LResult defaultWindowProc(Window* window, unsigned message, WParam wParam, LParam lParam);

// Delivers a message to the window procedure and returns its result. From the UI thread
// it is a direct call; from any other thread it is queued to the UI thread and the caller
// blocks until it has been handled.
LResult sendMessage(Window* window, unsigned message, WParam wParam, LParam lParam);
// Queues a message for the UI thread and returns at once; allowed from any thread.
void postMessage(Window* window, unsigned message, WParam wParam, LParam lParam);

void showWindow(Window* window, bool show);
bool isWindowVisible(Window* window);
void updateWindow(Window* window);  // a pending paint is done now
// Z-order band, outer rectangle, then shown.
void setWindowPos(Window* window, bool topmost, const Rect& outer);
// Enters or leaves the "above" band without moving, resizing, hiding or activating.
void setTopmost(Window* window, bool topmost);
bool isTopmost(Window* window);
void setForegroundWindow(Window* window);

Rect windowRect(Window* window);  // outer rectangle, screen pixels, sizing frame included
Rect clientRect(Window* window);  // (0, 0, client width, client height) in device pixels
// What the sizing frame adds to the client area's width and height (both sides), in device
// pixels: fixed, whatever size the window has now.
Point sizingFrameSize(Window* window);

// Repaint the whole client area later, without erasing. Allowed from any thread.
void invalidate(Window* window);
// Tests see every repaint request (called on the requesting thread); empty to remove.
void setInvalidateHook(std::function<void(Window*)> hook);

// The client area as it paints now (runs kPaint); UI thread; for tests.
std::unique_ptr<Bitmap> grabClientArea(Window* window);

// Translucency: layered on with a constant opacity byte (0..255), or off (fully opaque).
void setLayeredOpacity(Window* window, std::uint8_t opacity);
void clearLayered(Window* window);
bool isLayered(Window* window);
// The opacity byte in force; 255 when not layered.
std::uint8_t layeredOpacity(Window* window);

// Pointer-leave notification: kMouseLeave once the pointer leaves the client area.
bool trackMouseLeave(Window* window);
void releaseCapture();
Point cursorPos();

// Periodic timer whose callback runs on the UI thread; (re)armed or stopped from any thread.
// Periods below 10 ms are raised to 10 ms.
void setTimer(Window* window, std::uintptr_t id, std::int32_t periodMs, TimerProc proc);
void killTimer(Window* window, std::uintptr_t id);
bool isTimerRunning(Window* window, std::uintptr_t id);       // for tests
std::int32_t timerPeriod(Window* window, std::uintptr_t id);  // for tests; -1 when stopped

// Message loop: runs until postQuitMessage; returns the exit code given to it.
int runMessageLoop();
void postQuitMessage(int code);

// Milliseconds since an arbitrary start, monotonic, cut to 32 bits (wraps).
std::uint32_t tickCount();
// Tests drive the tick count through this seam; an empty function restores the clock.
void setTickSource(std::function<std::uint32_t()> source);

// The running executable's full path (/proc/self/exe).
std::wstring executablePath();

// Opens a file with the desktop's opener (the path as one argument, never through a shell).
void shellOpen(const std::wstring& path);
// Tests see what would have been opened instead.
void setShellOpenHook(std::function<void(const std::wstring&)> hook);

}  // namespace platform
