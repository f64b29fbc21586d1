// Private to the menu unit: what menu.cpp, the part both layers share (the menu data, the
// tests' hook, the chosen item handed to the owner), asks of each layer's menu_linux.cpp or
// menu_windows.cpp.
#pragma once

#include "platform/menu.h"

namespace platform {

// The layer's: shows `menu` with its top-left corner at `at` (screen pixels) until it closes,
// and gives the chosen item's id in `chosen` (0: none). False when nothing could be shown.
bool showPopupMenu(const Menu& menu, Point at, Window* owner, unsigned& chosen);

}  // namespace platform
