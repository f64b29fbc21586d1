// Drawing into a window's client area while it handles kPaint. Coordinates are client
// pixels of the window. A window hands out its context with beginPaint (window.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

class PaintContext {
  public:
    struct Impl;
    Impl* impl = nullptr;  // none outside kPaint; every operation then draws nothing

    bool valid() const { return impl != nullptr; }

    // The whole bitmap scaled onto `destination`, smoothed, on the calling thread. The
    // stretched picture is kept with the bitmap for the next paint of the same size, so the
    // bitmap is not to be used on another thread meanwhile.
    void stretchBitmap(const Bitmap& bitmap, const Rect& destination);
    void fillBlack(const Rect& area);
    // Top-left corner of the text at (x, y); default font, black on opaque white. Clipped at
    // the client area's edge; an empty text draws nothing.
    void textOut(std::int32_t x, std::int32_t y, const std::wstring& text);
    // 1:1 from the bitmap's top-left corner, as much as `destination` holds.
    void blit(const Bitmap& bitmap, const Rect& destination);
};

}  // namespace platform
