// A window brought in front of the user at another program's request.
#pragma once

#include "platform/types.h"

namespace platform {

// Shown if hidden, out of the minimized state if the window manager minimized it, raised
// above the others and activated. Raising and activating alone leave a minimized window
// where it is.
void bringToForeground(Window* window);

}  // namespace platform
