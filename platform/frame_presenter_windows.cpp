// Frames put into the window by the thread that decoded them, through a device context of the
// window (GetDC), without a paint: no wake-up of the UI thread, no copy into the back buffer
// (platform/frame_presenter.h). A picture of another size than the client area is stretched
// on the frame worker before it is stored, with the shared smoothed stretch into a bitmap kept
// with it; the put is then one copy of rows. (GDI's halftone stretch, done by the put itself,
// costs several times the whole rest of a frame under Wine, which does it in software.) The UI
// thread's paints and these puts exclude each other through one lock, which a paint holds from
// its start until its picture is on the screen and a put only tries: a put that finds a paint
// under way does not happen, and the caller asks for a repaint, which shows the newest picture.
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
    // The client area when the target was set; frames are stretched to it.
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool open() const { return window != nullptr && !covered && width > 0 && height > 0; }
};

std::mutex targetMutex;
Target target;

// Recursive: a paint that runs a nested loop may take it again.
std::recursive_mutex screenMutex;

Target currentTarget() {
    std::lock_guard<std::mutex> lock(targetMutex);
    return target;
}

}  // namespace

void beginScreenPaint() {
    screenMutex.lock();
}

void endScreenPaint() {
    screenMutex.unlock();
}

void setFrameTarget(Window* window, bool covered) {
    Target next;
    next.window = windowHandle(window);
    next.covered = covered;
    RECT client{};
    if (next.window != nullptr && GetClientRect(next.window, &client)) {
        next.width = client.right;
        next.height = client.bottom;
    }
    std::lock_guard<std::mutex> lock(targetMutex);
    target = next;
}

void clearFrameTarget() {
    std::lock_guard<std::mutex> lock(targetMutex);
    target = Target{};
}

void prepareFrame(Bitmap& picture) {
    if (!picture.impl || picture.impl->bits == nullptr) {
        return;
    }
    const Target now = currentTarget();
    Bitmap::Impl& impl = *picture.impl;
    if (!now.open() || (impl.width == now.width && impl.height == now.height)) {
        return;
    }
    // Kept with the picture: a paint at this size puts the same pixels.
    stretchedTo(impl, now.width, now.height);
}

bool presentFrame(Bitmap& picture) {
    std::unique_lock<std::recursive_mutex> screen(screenMutex, std::try_to_lock);
    if (!screen.owns_lock() || !picture.impl || picture.impl->bits == nullptr) {
        return false;
    }
    const Target now = currentTarget();
    if (!now.open()) {
        return false;
    }
    const Bitmap::Impl* shown = picture.impl.get();
    if (shown->width != now.width || shown->height != now.height) {
        shown = shown->stretched.get();
    }
    // Not stretched for this size (it changed since prepareFrame): a paint shows the picture.
    if (shown == nullptr || shown->width != now.width || shown->height != now.height) {
        return false;
    }
    // Looked at here as well: the target keeps its size while the window is minimized.
    RECT client{};
    if (!IsWindowVisible(now.window) || IsIconic(now.window) ||
        !GetClientRect(now.window, &client) || client.right != now.width ||
        client.bottom != now.height) {
        return false;
    }
    HDC dc = GetDC(now.window);
    if (dc == nullptr) {
        return false;
    }
    const bool shownNow = putRows(dc, 0, 0, *shown, now.width, now.height);
    // On the screen before the lock goes.
    GdiFlush();
    ReleaseDC(now.window, dc);
    return shownNow;
}

}  // namespace platform
