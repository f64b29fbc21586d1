// Frames put into the window by the thread that decoded them, through a device context of the
// window's own (GetDC), without a paint: no wake-up of the UI thread, no copy into the back
// buffer (platform/frame_presenter.h). The UI thread's paints and these puts exclude each other
// through one lock, which a paint holds from its start until its picture is on the screen and
// a put only tries: a put that finds a paint under way does not happen, and the caller asks for
// a repaint, which shows the newest picture.
#include "platform/frame_presenter.h"

#include <mutex>

#include "platform/bitmap_impl_windows.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

struct Target {
    HWND window = nullptr;
    bool covered = true;  // something (the title strip) is drawn over the picture
};

std::mutex targetMutex;
Target target;

// Recursive: a paint that runs a nested loop may take it again.
std::recursive_mutex screenMutex;

}  // namespace

void beginScreenPaint() {
    screenMutex.lock();
}

void endScreenPaint() {
    screenMutex.unlock();
}

void setFrameTarget(Window* window, bool covered) {
    std::lock_guard<std::mutex> lock(targetMutex);
    target.window = windowHandle(window);
    target.covered = covered;
}

void clearFrameTarget() {
    std::lock_guard<std::mutex> lock(targetMutex);
    target = Target{};
}

// The picture is stretched while it is put: GDI's halftone stretch needs no memory of its own.
void prepareFrame(Bitmap&) {}

bool presentFrame(Bitmap& picture) {
    std::unique_lock<std::recursive_mutex> screen(screenMutex, std::try_to_lock);
    if (!screen.owns_lock() || !picture.impl || picture.impl->bitmap == nullptr) {
        return false;
    }
    Target now;
    {
        std::lock_guard<std::mutex> lock(targetMutex);
        now = target;
    }
    RECT client{};
    if (now.window == nullptr || now.covered || !IsWindowVisible(now.window) ||
        IsIconic(now.window) || !GetClientRect(now.window, &client) || client.right <= 0 ||
        client.bottom <= 0) {
        return false;
    }
    HDC dc = GetDC(now.window);
    if (dc == nullptr) {
        return false;
    }
    bool shown = false;
    if (HDC memory = CreateCompatibleDC(dc)) {
        if (HGDIOBJ old = SelectObject(memory, picture.impl->bitmap)) {
            const int w = picture.impl->width;
            const int h = picture.impl->height;
            if (w == client.right && h == client.bottom) {
                shown = BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY) != FALSE;
            } else {
                SetStretchBltMode(dc, HALFTONE);
                SetBrushOrgEx(dc, 0, 0, nullptr);
                shown = StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, w, h,
                                   SRCCOPY) != FALSE;
            }
            // On the screen before the lock goes, and before the picture may be freed.
            GdiFlush();
            SelectObject(memory, old);
        }
        DeleteDC(memory);
    }
    ReleaseDC(now.window, dc);
    return shown;
}

}  // namespace platform
