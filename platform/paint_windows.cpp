// Drawing into a window's back buffer while it handles kPaint: GDI onto the paint context's
// memory context, the bitmaps' rows put straight from their DIB sections.
#include "platform/paint.h"

#include <algorithm>
#include <climits>

#include "platform/bitmap_impl_windows.h"
#include "platform/paint_impl_windows.h"

namespace platform {

namespace {

bool drawable(const Bitmap& bitmap) {
    return bitmap.impl && bitmap.impl->bits != nullptr && bitmap.impl->width > 0 &&
           bitmap.impl->height > 0;
}

}  // namespace

void PaintContext::stretchBitmap(const Bitmap& bitmap, const Rect& destination) {
    if (impl == nullptr || !drawable(bitmap) || destination.width() <= 0 ||
        destination.height() <= 0) {
        return;
    }
    // The shared smoothed stretch, kept with the bitmap for the paints (and frame puts) of this
    // size that follow: the frame worker has usually made it already, and then both show the
    // same pixels. GDI's own halftone stretch is far slower under Wine.
    const Bitmap::Impl* stretched =
        bitmap.impl->width == destination.width() && bitmap.impl->height == destination.height()
            ? bitmap.impl.get()
            : stretchedTo(*bitmap.impl, destination.width(), destination.height());
    if (stretched != nullptr) {
        putRows(impl->dc, destination.left, destination.top, *stretched, destination.width(),
                destination.height());
    }
}

void PaintContext::fillBlack(const Rect& area) {
    if (impl == nullptr || area.width() <= 0 || area.height() <= 0) {
        return;
    }
    const RECT r{area.left, area.top, area.right, area.bottom};
    FillRect(impl->dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void PaintContext::textOut(std::int32_t x, std::int32_t y, const std::wstring& text) {
    if (impl == nullptr || text.empty()) {
        return;
    }
    // The context's own font (the system font), as every paint context starts with it.
    const COLORREF oldText = SetTextColor(impl->dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(impl->dc, RGB(255, 255, 255));
    const int oldMode = SetBkMode(impl->dc, OPAQUE);
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    TextOutW(impl->dc, x, y, text.c_str(), length);
    SetBkMode(impl->dc, oldMode);
    SetBkColor(impl->dc, oldBack);
    SetTextColor(impl->dc, oldText);
}

void PaintContext::blit(const Bitmap& bitmap, const Rect& destination) {
    if (impl == nullptr || !drawable(bitmap)) {
        return;
    }
    const int w = std::min(destination.width(), bitmap.impl->width);
    const int h = std::min(destination.height(), bitmap.impl->height);
    if (w <= 0 || h <= 0) {
        return;
    }
    putRows(impl->dc, destination.left, destination.top, *bitmap.impl, w, h);
}

}  // namespace platform
