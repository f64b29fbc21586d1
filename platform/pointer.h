// The pointer: leave notification for a window, releasing a pointer grab, and where the
// pointer is on the screen.
//
// How a window's pointer events become its mouse messages, and presses on the sizing frame
// a resize, lives beside these in pointer.cpp.
#pragma once

#include "platform/types.h"

namespace platform {

// Pointer-leave notification: kMouseLeave once the pointer leaves the client area.
bool trackMouseLeave(Window* window);
void releaseCapture();
// Screen pixels.
Point cursorPos();

}  // namespace platform
