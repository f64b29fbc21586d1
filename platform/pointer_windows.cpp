// The pointer: leave notification, the capture, the cursor position, and the sizing frame of
// our own around the client area (what a point of it is over, how it is drawn). A press on the
// frame is the system's: DefWindowProc resizes the window for the hit-test code given here and
// shows the matching cursor shape.
#include "platform/pointer.h"

#include <algorithm>

#include "platform/win32.h"
#include "platform/win32_layer.h"
#include "platform/window.h"

namespace platform {

namespace {

// How far along an edge, from a corner, a press counts as the corner.
constexpr int kCornerZone = 12;

}  // namespace

bool trackMouseLeave(Window* window) {
    HWND hwnd = windowHandle(window);
    if (hwnd == nullptr) {
        return false;
    }
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd;
    return TrackMouseEvent(&track) != FALSE;
}

void releaseCapture() {
    ReleaseCapture();
}

Point cursorPos() {
    POINT p{};
    if (!GetCursorPos(&p)) {
        return {};
    }
    return {p.x, p.y};
}

int sizingFrameWidth() {
    // The program is aware of the system's DPI (its manifest says so), which holds for the
    // whole session.
    static const int width = [] {
        HDC screen = GetDC(nullptr);
        const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
        if (screen != nullptr) {
            ReleaseDC(nullptr, screen);
        }
        return std::max(kSizingFrame, MulDiv(kSizingFrame, dpi > 0 ? dpi : 96, 96));
    }();
    return width;
}

LRESULT sizingFrameHitTest(HWND hwnd, POINT screenPoint) {
    RECT outer;
    if (!GetWindowRect(hwnd, &outer)) {
        return HTNOWHERE;
    }
    const int x = screenPoint.x - outer.left;
    const int y = screenPoint.y - outer.top;
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return HTNOWHERE;
    }
    const int frame = sizingFrameWidth();
    const bool onLeft = x < frame;
    const bool onRight = x >= width - frame;
    const bool onTop = y < frame;
    const bool onBottom = y >= height - frame;
    if (!onLeft && !onRight && !onTop && !onBottom) {
        return HTCLIENT;
    }
    // Near a corner, the frame on either side of it takes both edges.
    const int zoneX = std::min(kCornerZone, width / 2);
    const int zoneY = std::min(kCornerZone, height / 2);
    const bool left = onLeft || ((onTop || onBottom) && x < zoneX);
    const bool right = onRight || ((onTop || onBottom) && x >= width - zoneX);
    const bool top = onTop || ((onLeft || onRight) && y < zoneY);
    const bool bottom = onBottom || ((onLeft || onRight) && y >= height - zoneY);
    if (top) {
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    }
    if (bottom) {
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    return left ? HTLEFT : HTRIGHT;
}

void paintSizingFrame(HWND hwnd) {
    RECT outer;
    if (!GetWindowRect(hwnd, &outer)) {
        return;
    }
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    HDC dc = GetWindowDC(hwnd);
    if (dc == nullptr) {
        return;
    }
    // Only the frame: the client area is the program's.
    const int frame = sizingFrameWidth();
    ExcludeClipRect(dc, frame, frame, width - frame, height - frame);
    // The face colour with a dark outline and a light inner line on the top and left, so the
    // edge is seen on any background.
    const auto fill = [dc](int left, int top, int right, int bottom, COLORREF colour) {
        if (right <= left || bottom <= top) {
            return;
        }
        SetBkColor(dc, colour);
        const RECT r{left, top, right, bottom};
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    };
    fill(0, 0, width, height, RGB(0xD4, 0xD0, 0xC8));
    const COLORREF dark = RGB(0x40, 0x40, 0x40);
    fill(0, 0, width, 1, dark);
    fill(0, height - 1, width, height, dark);
    fill(0, 0, 1, height, dark);
    fill(width - 1, 0, width, height, dark);
    const COLORREF light = RGB(0xFF, 0xFF, 0xFF);
    fill(1, 1, width - 2, 2, light);
    fill(1, 1, 2, height - 2, light);
    ReleaseDC(hwnd, dc);
}

}  // namespace platform
