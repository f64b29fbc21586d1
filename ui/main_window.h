// The main window: creation, message handling, painting, title strip, dragging, opacity.
#pragma once

#include <cstdint>

#include "platform/window.h"

void createMainWindow();
platform::LResult mainWindowProc(platform::Window* window, unsigned message,
                                 platform::WParam wParam, platform::LParam lParam);
void paintMainWindow();
void onLeftButtonDown(std::uint32_t x, std::uint32_t y);
void onMouseMove(std::uint32_t y);
void applyTransparency(std::int32_t alpha);
std::uint8_t opacityFromAlpha(std::int32_t alpha);
