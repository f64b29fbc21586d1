// Windows of the platform layer's tests: a class of the test's own registered once, a window
// of it, and waits that run the UI thread's queue meanwhile.
#pragma once

#include <functional>

#include "platform/window.h"

// Initialises the application, registers `className` with `proc` on its first use (the test
// fails if that is refused) and creates a hidden window of it, outer rectangle
// (100, 100)-(430, 350).
platform::Window* makeTestWindow(const wchar_t* className, platform::WindowProc proc);

// Runs the UI thread's queue until `done` holds or 30 s have passed; true when it held.
bool pumpUntil(const std::function<bool()>& done);
