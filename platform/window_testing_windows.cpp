// Test input: the messages the system would send a window for the pointer and for a close,
// sent straight to it, and the cursor shape the sizing frame shows.
#include "platform/window_testing.h"

#include "platform/win32.h"
#include "platform/win32_layer.h"
#include "platform/window.h"

namespace platform {

namespace {

// The hit-test code at the last simulated pointer position.
LRESULT lastHit = HTCLIENT;

POINT screenPoint(HWND hwnd, Point windowPos) {
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    return {outer.left + windowPos.x, outer.top + windowPos.y};
}

// A leave notification is armed for the window (trackMouseLeave) and has not come yet.
bool leaveArmed(HWND hwnd) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_QUERY;
    return TrackMouseEvent(&track) && (track.dwFlags & TME_LEAVE) != 0 && track.hwndTrack == hwnd;
}

// As the system sends it: once, and only while armed.
void leave(HWND hwnd) {
    if (!leaveArmed(hwnd)) {
        return;
    }
    TRACKMOUSEEVENT cancel{};
    cancel.cbSize = sizeof cancel;
    cancel.dwFlags = TME_CANCEL | TME_LEAVE;
    cancel.hwndTrack = hwnd;
    TrackMouseEvent(&cancel);
    SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
}

LPARAM clientParam(Point windowPos) {
    return makePointParam(static_cast<std::uint16_t>(windowPos.x - sizingFrameWidth()),
                          static_cast<std::uint16_t>(windowPos.y - sizingFrameWidth()));
}

}  // namespace

Point clientToWindow(Point clientPos) {
    return {clientPos.x + sizingFrameWidth(), clientPos.y + sizingFrameWidth()};
}

void simulateMouseMove(Window* window, Point windowPos, bool leftHeld) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return;
    }
    lastHit = sizingFrameHitTest(hwnd, screenPoint(hwnd, windowPos));
    if (lastHit == HTCLIENT) {
        SendMessageW(hwnd, WM_MOUSEMOVE, leftHeld ? MK_LBUTTON : 0, clientParam(windowPos));
    } else {
        leave(hwnd);  // the frame is outside the client area
    }
}

void simulatePress(Window* window, Point windowPos, bool right) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return;
    }
    // On the frame a press starts the system's sizing loop, which waits for a real release:
    // only presses in the client area are simulated.
    if (sizingFrameHitTest(hwnd, screenPoint(hwnd, windowPos)) == HTCLIENT) {
        SendMessageW(hwnd, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON,
                     clientParam(windowPos));
    }
}

void simulateRelease(Window* window, Point windowPos, bool right) {
    HWND hwnd = windowHandle(window);
    if (hwnd != nullptr && sizingFrameHitTest(hwnd, screenPoint(hwnd, windowPos)) == HTCLIENT) {
        SendMessageW(hwnd, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, clientParam(windowPos));
    }
}

void simulateLeave(Window* window) {
    if (HWND hwnd = windowHandle(window)) {
        leave(hwnd);
    }
}

void simulateClose(Window* window) {
    if (HWND hwnd = windowHandle(window)) {
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
    }
}

void processEvents() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the loop it is meant for.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::string cursorShapeName(Window*) {
    switch (lastHit) {
        case HTCLIENT:
            return "arrow";
        case HTLEFT:
        case HTRIGHT:
            return "horizontal";
        case HTTOP:
        case HTBOTTOM:
            return "vertical";
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            return "diagonal-nw-se";
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            return "diagonal-ne-sw";
        default:
            return "other";
    }
}

}  // namespace platform
