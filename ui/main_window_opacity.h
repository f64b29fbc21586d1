// The main window's opacity: the settings' alpha (a percentage) applied as its translucency.
#pragma once

#include <cstdint>

// Below 100 the main window shows at `alpha` percent opacity; 100 and above make it opaque.
void applyTransparency(std::int32_t alpha);
// The window opacity (0-255) an alpha percentage stands for.
std::uint8_t opacityFromAlpha(std::int32_t alpha);
