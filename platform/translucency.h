// Translucency of a top-level window: one constant opacity for the whole window (the
// window manager's _NET_WM_WINDOW_OPACITY), or none.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// Layered on with a constant opacity byte (0..255), or off (fully opaque).
void setLayeredOpacity(Window* window, std::uint8_t opacity);
void clearLayered(Window* window);
bool isLayered(Window* window);
// The opacity byte in force; 255 when not layered.
std::uint8_t layeredOpacity(Window* window);

}  // namespace platform
