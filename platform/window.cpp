// What the windows of both layers share: repaint requests as the tests' hook sees them, and
// the end of painting. The windows themselves are each layer's own (window_linux.cpp,
// window_windows.cpp).
#include "platform/window.h"

#include <mutex>
#include <utility>

#include "platform/window_repaint_impl.h"

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(Window*)> invalidateHook;

}  // namespace

void invalidate(Window* window) {
    if (window == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (invalidateHook) {
            invalidateHook(window);
        }
    }
    requestRepaint(window);
}

void setInvalidateHook(std::function<void(Window*)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    invalidateHook = std::move(hook);
}

void endPaint(Window*, PaintContext& context) {
    context.impl = nullptr;
}

}  // namespace platform
