// The main window's opacity: the settings' alpha as a layered window's opacity.
#include "ui/main_window_opacity.h"

#include <cmath>

#include "app/ovisto_app.h"
#include "platform/translucency.h"
#include "platform/window.h"

void applyTransparency(std::int32_t alpha) {
    if (alpha >= 100) {
        platform::clearLayered(theApp->mainWindow);
        return;
    }
    platform::setLayeredOpacity(theApp->mainWindow, opacityFromAlpha(alpha));
}

std::uint8_t opacityFromAlpha(std::int32_t alpha) {
    const double product = std::trunc(alpha * 2.55);
    // Outside the 32-bit range the conversion has no value; the processor's answer there
    // (0x80000000) has a low byte of 0.
    if (product < -2147483648.0 || product > 2147483647.0) {
        return 0;
    }
    return static_cast<std::uint8_t>(
        static_cast<std::uint32_t>(static_cast<std::int32_t>(product)) & 0xFF);
}
