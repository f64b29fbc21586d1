// Window opacity: the opacity byte kept with the window and handed to Qt as a fraction.
#include "platform/translucency.h"

#include "platform/window_impl.h"

namespace platform {

void setLayeredOpacity(Window* window, std::uint8_t opacity) {
    if (window == nullptr) {
        return;
    }
    window->layered = true;
    window->opacity = opacity;
    // The X property is the fraction times 0xFFFFFFFF, so byte b becomes b * 0x01010101.
    window->setWindowOpacity(opacity / 255.0);
}

void clearLayered(Window* window) {
    if (window == nullptr) {
        return;
    }
    window->layered = false;
    window->opacity = 255;
    window->setWindowOpacity(1.0);
}

bool isLayered(Window* window) {
    return window != nullptr && window->layered;
}

std::uint8_t layeredOpacity(Window* window) {
    return window != nullptr && window->layered ? window->opacity : 255;
}

}  // namespace platform
