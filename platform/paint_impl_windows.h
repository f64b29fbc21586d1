// Private to the Windows platform layer: what a paint context draws with while a window
// handles kPaint: a memory context holding the window's back buffer (or the bitmap of a grab).
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/paint.h"

namespace platform {

struct PaintContext::Impl {
    HDC dc = nullptr;
    std::int32_t width = 0;  // the client area's size; the context clips there
    std::int32_t height = 0;
};

}  // namespace platform
