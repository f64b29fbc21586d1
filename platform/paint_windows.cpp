// Drawing into a window's back buffer while it handles kPaint: GDI onto the paint context's
// memory context, from DIB sections selected into memory contexts of their own.
#include "platform/paint.h"

#include <algorithm>
#include <climits>

#include "platform/bitmap_impl_windows.h"
#include "platform/paint_impl_windows.h"

namespace platform {

namespace {

// A memory context with the bitmap selected, for one drawing call; released with it.
class SourceContext {
  public:
    SourceContext(HDC compatible, HBITMAP bitmap)
        : dc_(CreateCompatibleDC(compatible)),
          old_(dc_ != nullptr ? SelectObject(dc_, bitmap) : nullptr) {}
    ~SourceContext() {
        if (dc_ != nullptr) {
            SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
    }
    SourceContext(const SourceContext&) = delete;
    SourceContext& operator=(const SourceContext&) = delete;

    HDC dc() const { return old_ != nullptr ? dc_ : nullptr; }

  private:
    HDC dc_;
    HGDIOBJ old_;
};

bool drawable(const Bitmap& bitmap) {
    return bitmap.impl && bitmap.impl->bitmap != nullptr && bitmap.impl->width > 0 &&
           bitmap.impl->height > 0;
}

}  // namespace

void PaintContext::stretchBitmap(const Bitmap& bitmap, const Rect& destination) {
    if (impl == nullptr || !drawable(bitmap) || destination.width() <= 0 ||
        destination.height() <= 0) {
        return;
    }
    SourceContext source(impl->dc, bitmap.impl->bitmap);
    if (source.dc() == nullptr) {
        return;
    }
    // HALFTONE averages the source pixels that fall on one target pixel; it wants the brush
    // origin set again after the mode. Stretched straight into the back buffer at every paint:
    // one paint follows each picture, so a kept stretch would only add a copy.
    SetStretchBltMode(impl->dc, HALFTONE);
    SetBrushOrgEx(impl->dc, 0, 0, nullptr);
    StretchBlt(impl->dc, destination.left, destination.top, destination.width(),
               destination.height(), source.dc(), 0, 0, bitmap.impl->width, bitmap.impl->height,
               SRCCOPY);
    // Done before the caller lets go of the bitmap: another thread may free it right after.
    GdiFlush();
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
    HGDIOBJ oldFont = SelectObject(impl->dc, GetStockObject(DEFAULT_GUI_FONT));
    const COLORREF oldText = SetTextColor(impl->dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(impl->dc, RGB(255, 255, 255));
    const int oldMode = SetBkMode(impl->dc, OPAQUE);
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    TextOutW(impl->dc, x, y, text.c_str(), length);
    SetBkMode(impl->dc, oldMode);
    SetBkColor(impl->dc, oldBack);
    SetTextColor(impl->dc, oldText);
    SelectObject(impl->dc, oldFont);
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
    SourceContext source(impl->dc, bitmap.impl->bitmap);
    if (source.dc() == nullptr) {
        return;
    }
    BitBlt(impl->dc, destination.left, destination.top, w, h, source.dc(), 0, 0, SRCCOPY);
    GdiFlush();
}

}  // namespace platform
