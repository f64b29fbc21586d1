// The Qt application behind the layer: made on first use, its message loop and the quit
// message that ends it.
#pragma once

namespace platform {

// Creates the Qt application on first use (xcb, or offscreen in tests).
void initApplication();

// Message loop: runs until postQuitMessage; returns the exit code given to it.
int runMessageLoop();
void postQuitMessage(int code);

// Whether the caller runs on the thread that owns the widgets.
bool onUiThread();

}  // namespace platform
