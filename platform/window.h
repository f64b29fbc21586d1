// Top-level windows and their messages, and the hand-off of painting to kPaint.
//
// A window created here is a frameless Qt widget with a 4-pixel sizing frame of our own
// around its client area. Qt events are translated into the messages of types.h and handed
// to the window procedure of its class, on the UI thread. Its timers are in timer.h, its
// translucency in translucency.h, the pointer in pointer.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/paint.h"
#include "platform/types.h"

namespace platform {

using WindowProc = LResult (*)(Window* window, unsigned message, WParam wParam, LParam lParam);

inline constexpr int kSizingFrame = 4;

struct WindowClass {
    std::wstring name;
    WindowProc proc = nullptr;
    int largeIcon = 0;  // icon resource numbers
    int smallIcon = 0;
};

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

// Opens painting of the window's client area; outside its kPaint the context is empty.
PaintContext beginPaint(Window* window);
void endPaint(Window* window, PaintContext& context);

// The client area as it paints now (runs kPaint); UI thread; for tests.
std::unique_ptr<Bitmap> grabClientArea(Window* window);

}  // namespace platform
