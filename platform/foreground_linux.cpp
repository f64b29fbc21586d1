/*
 * Restores, shows, raises and activates a window through Qt.
 */
#include "platform/foreground.h"

#include "platform/window_impl.h"

namespace platform {

void bringToForeground(Window* window) {
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        // Only the minimized bit is cleared, so a maximized window returns maximized.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace platform
