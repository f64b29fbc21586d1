// Private to the window unit: the layer's part of a repaint request, which window.cpp (what
// both layers share of invalidate) hands on once the tests' hook has seen the request.
#pragma once

#include "platform/types.h"

namespace platform {

// The layer's: the window's client area is repainted later, without erasing. Any thread;
// `window` is not null.
void requestRepaint(Window* window);

}  // namespace platform
