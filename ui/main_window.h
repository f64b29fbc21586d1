// The main window: creation, message handling, painting, the title strip and dragging (its
// opacity is in ui/main_window_opacity).
#pragma once

#include <cstdint>

#include "platform/window.h"

void createMainWindow();
platform::LResult mainWindowProc(platform::Window* window, unsigned message,
                                 platform::WParam wParam, platform::LParam lParam);
void paintMainWindow();
void onLeftButtonDown(std::uint32_t x, std::uint32_t y);
void onMouseMove(std::uint32_t y);
