// Private to the Windows platform layer: what its units hand one another. The window
// procedure behind every window of the layer is in window_windows.cpp; the messages that
// belong to another unit (timers, the sizing frame, screens, the session's end) reach that
// unit through here, and the unit's own state stays in its file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/types.h"
#include "platform/win32.h"

namespace platform {

// window_windows.cpp: a message for the program's window procedure (or the default one, for
// a class without a procedure).
LResult deliverMessage(Window* window, unsigned message, WParam wParam, LParam lParam);

// timer_windows.cpp: WM_TIMER of a layer window. False when the timer is none of the layer's
// (someone armed it with SetTimer directly): the message then goes to the program as it is.
bool onTimerMessage(Window* window, std::uintptr_t id);
// timer_windows.cpp: the window is being destroyed; the system drops its timers, so do we.
void forgetTimers(Window* window);

// pointer_windows.cpp: the sizing frame around the client area: its width in device pixels
// (kSizingFrame at 96 dots per inch, as many more as the screen has more), what a screen point
// is over (HTCLIENT inside, HTLEFT ... HTBOTTOMRIGHT on the frame), and its drawing into the
// window's non-client area.
int sizingFrameWidth();
LRESULT sizingFrameHitTest(HWND hwnd, POINT screenPoint);
void paintSizingFrame(HWND hwnd);

// frame_presenter_windows.cpp: the UI thread paints a window from the start of a paint until
// what it painted is on the screen; a frame the frame worker would put into the window then is
// not put (it could land first and be covered by the paint's older picture).
void beginScreenPaint();
void endScreenPaint();

// screens_windows.cpp: the display's layout or a work area changed (WM_DISPLAYCHANGE,
// WM_SETTINGCHANGE with SPI_SETWORKAREA); UI thread.
void onScreensMessage();

// termination_signals_windows.cpp: the session ends (WM_ENDSESSION with TRUE); UI thread.
// Returns when the program's handler has run, since the process may be ended right after.
void onSessionEnd();

// ui_handoff_windows.cpp: the hidden window that runs calls handed to the UI thread; made by
// initApplication on the UI thread.
void createHandoffWindow();

}  // namespace platform
