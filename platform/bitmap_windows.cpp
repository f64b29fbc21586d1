// Display bitmaps as 32-bit top-down DIB sections: the decoder writes their rows in place and
// GDI draws from them without a conversion.
#include "platform/bitmap.h"

#include <cstring>
#include <limits>

#include "platform/bitmap_impl_windows.h"
#include "platform/win32.h"

namespace platform {

namespace {

// GDI's own limit for a bitmap side, and far beyond any camera picture.
constexpr std::int32_t kMaxSide = 32767;

bool sizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

}  // namespace

Bitmap::Impl::~Impl() {
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
}

Bitmap::Bitmap(std::unique_ptr<Impl> implArg) : impl(std::move(implArg)) {}
Bitmap::~Bitmap() = default;

std::int32_t Bitmap::width() const {
    return impl ? impl->width : 0;
}
std::int32_t Bitmap::height() const {
    return impl ? impl->height : 0;
}

std::uint32_t Bitmap::pixel(std::int32_t x, std::int32_t y) const {
    if (!impl || x < 0 || y < 0 || x >= impl->width || y >= impl->height) {
        return 0;
    }
    std::uint32_t value;
    std::memcpy(&value, impl->bits + y * impl->stride() + static_cast<std::size_t>(x) * 4,
                sizeof value);
    // GDI leaves the fourth byte 0 wherever it draws; the pixel is opaque all the same.
    return 0xFF000000u | (value & 0x00FFFFFFu);
}

std::uint8_t* Bitmap::row(std::int32_t y) {
    if (!impl || y < 0 || y >= impl->height) {
        return nullptr;
    }
    return impl->bits + y * impl->stride();
}

const std::uint8_t* Bitmap::row(std::int32_t y) const {
    if (!impl || y < 0 || y >= impl->height) {
        return nullptr;
    }
    return impl->bits + y * impl->stride();
}

std::unique_ptr<Bitmap> makeDibBitmap(std::int32_t width, std::int32_t height) {
    if (!sizeAllowed(width, height)) {
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // Without a device context the section is the process's own memory; any thread may make
    // it, and the UI thread draws from it later.
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->bitmap = bitmap;
    impl->bits = static_cast<std::uint8_t*>(bits);
    impl->width = width;
    impl->height = height;
    return std::make_unique<Bitmap>(std::move(impl));
}

std::unique_ptr<Bitmap> createDisplayBitmap(const BitmapInfoHeader& header,
                                            const std::uint8_t* bits) {
    // Only the uncompressed 24-bit layout the decoder produces; a negative height is a
    // top-down buffer.
    if (bits == nullptr || header.biBitCount != 24 || header.biCompression != 0 ||
        header.biPlanes != 1 || header.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return nullptr;
    }
    const std::int64_t width = header.biWidth;
    const std::int64_t height =
        header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
    if (!sizeAllowed(width, height)) {
        return nullptr;
    }
    const bool bottomUp = header.biHeight > 0;
    const std::int64_t sourceStride = (width * 3 + 3) & ~std::int64_t{3};
    auto bitmap =
        makeDibBitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    if (!bitmap) {
        return nullptr;
    }
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* src = bits + (bottomUp ? height - 1 - y : y) * sourceStride;
        std::uint8_t* dst = bitmap->row(static_cast<std::int32_t>(y));
        for (std::int64_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 0xFF;
        }
    }
    return bitmap;
}

std::unique_ptr<Bitmap> createFrameBitmap(std::int32_t width, std::int32_t height) {
    return makeDibBitmap(width, height);
}

std::unique_ptr<Bitmap> loadBitmap(Instance, int resourceId) {
    // The resources are the executable's own, whatever token the caller holds.
    auto* loaded = static_cast<HBITMAP>(LoadImageW(moduleInstance(), MAKEINTRESOURCEW(resourceId),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (loaded == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap;
    BITMAP described{};
    if (GetObjectW(loaded, sizeof described, &described) == sizeof described) {
        bitmap = makeDibBitmap(described.bmWidth, described.bmHeight);
    }
    if (bitmap) {
        // Read back in our own layout, whatever depth the resource has.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = bitmap->width();
        info.bmiHeader.biHeight = -bitmap->height();
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC dc = CreateCompatibleDC(nullptr);
        const int rows = dc != nullptr ? GetDIBits(dc, loaded, 0, bitmap->height(), bitmap->row(0),
                                                   &info, DIB_RGB_COLORS)
                                       : 0;
        if (dc != nullptr) {
            DeleteDC(dc);
        }
        if (rows != bitmap->height()) {
            bitmap.reset();
        }
    }
    DeleteObject(loaded);
    return bitmap;
}

}  // namespace platform
