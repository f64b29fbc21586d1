// Input for tests: pointer events and the window manager's close request delivered to a
// window the way the window system would deliver them. UI thread only.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

// Positions are in the outer window's pixels (the sizing frame starts at 0).
Point clientToWindow(Point clientPos);
void simulateMouseMove(Window* window, Point windowPos, bool leftHeld = false);
void simulatePress(Window* window, Point windowPos, bool right = false);
void simulateRelease(Window* window, Point windowPos, bool right = false);
void simulateLeave(Window* window);
void simulateClose(Window* window);
// Runs what is queued for the UI thread (queued messages, repaints, timer changes).
void processEvents();
// "arrow", "horizontal", "vertical", "diagonal-nw-se", "diagonal-ne-sw" or "other".
std::string cursorShapeName(Window* window);

}  // namespace platform
