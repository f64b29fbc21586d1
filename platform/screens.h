// The screens the window may stand on, and moving it there.
#pragma once

#include <functional>
#include <vector>

#include "platform/types.h"

namespace platform {

// Every screen's available area (without the panels and docks the desktop reserves), in the
// same device pixels as windowRect of `window`.
std::vector<Rect> screenAreas(Window* window);

// Calls `changed` on the UI thread whenever a screen comes or goes or its area changes. One
// callback; a later call replaces it.
void onScreensChanged(std::function<void()> changed);

// Moves and sizes the window to the outer rectangle, whether it is shown or not; no window
// manager needed.
void moveWindow(Window* window, const Rect& outer);

}  // namespace platform
