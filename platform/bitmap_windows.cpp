// Display bitmaps as 32-bit top-down DIB sections: the decoder writes their rows in place and
// GDI draws from them without a conversion. Sections are kept for reuse once their bitmap is
// gone, and stretches are made here with the shared smoothed stretch.
#include "platform/bitmap.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/bitmap_impl_windows.h"
#include "platform/smooth_scale.h"
#include "platform/win32.h"

namespace platform {

namespace {

// GDI's own limit for a bitmap side, and far beyond any camera picture.
constexpr std::int32_t kMaxSide = 32767;

bool sizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

struct Section {
    HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;

    std::size_t bytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }
};

// Sections of bitmaps that are gone, newest last. While frames run, each picture and its
// stretch replace ones of the same sizes, so a few cover them; a larger section than the
// bound is never kept, and the oldest go first.
constexpr std::size_t kKeptSections = 4;
constexpr std::size_t kKeptBytes = std::size_t{32} << 20;

class SectionStore {
  public:
    // A kept section of that size, taken out of the store; false when there is none.
    bool take(std::int32_t width, std::int32_t height, Section& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->width == width && it->height == height) {
                out = *it;
                bytes_ -= out.bytes();
                kept_.erase(std::next(it).base());
                return true;
            }
        }
        return false;
    }

    void give(const Section& section) {
        std::vector<HBITMAP> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (section.bytes() > kKeptBytes) {
                dropped.push_back(section.bitmap);
            } else {
                kept_.push_back(section);
                bytes_ += section.bytes();
                while (kept_.size() > kKeptSections || bytes_ > kKeptBytes) {
                    dropped.push_back(kept_.front().bitmap);
                    bytes_ -= kept_.front().bytes();
                    kept_.pop_front();
                }
            }
        }
        for (HBITMAP bitmap : dropped) {
            DeleteObject(bitmap);
        }
    }

  private:
    std::mutex mutex_;
    std::deque<Section> kept_;
    std::size_t bytes_ = 0;
};

// Never deleted: bitmaps may go on any thread while the process ends.
SectionStore& sections() {
    static SectionStore& store = *new SectionStore;
    return store;
}

BITMAPINFO rowsInfo(std::int32_t width, std::int32_t height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A bitmap of width x height whose every row its maker writes: the rows of a kept section
// still hold the picture that had it.
std::unique_ptr<Bitmap> uncleared(std::int32_t width, std::int32_t height) {
    if (!sizeAllowed(width, height)) {
        return nullptr;
    }
    Section section;
    if (!sections().take(width, height, section)) {
        const BITMAPINFO info = rowsInfo(width, height);
        void* bits = nullptr;
        // Without a device context the section is the process's own memory; any thread may
        // make it, and the UI thread draws from it later.
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap == nullptr || bits == nullptr) {
            if (bitmap != nullptr) {
                DeleteObject(bitmap);
            }
            return nullptr;
        }
        section = {bitmap, static_cast<std::uint8_t*>(bits), width, height};
    }
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->bitmap = section.bitmap;
    impl->bits = section.bits;
    impl->width = width;
    impl->height = height;
    return std::make_unique<Bitmap>(std::move(impl));
}

}  // namespace

Bitmap::Impl::~Impl() {
    stretched.reset();
    if (bitmap != nullptr) {
        sections().give({bitmap, bits, width, height});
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
    impl->stretched.reset();
    return impl->bits + y * impl->stride();
}

const std::uint8_t* Bitmap::row(std::int32_t y) const {
    if (!impl || y < 0 || y >= impl->height) {
        return nullptr;
    }
    return impl->bits + y * impl->stride();
}

std::unique_ptr<Bitmap> makeDibBitmap(std::int32_t width, std::int32_t height) {
    std::unique_ptr<Bitmap> bitmap = uncleared(width, height);
    if (bitmap) {
        // Black, as a new section is.
        std::memset(bitmap->impl->bits, 0, bitmap->impl->stride() * bitmap->impl->height);
    }
    return bitmap;
}

const Bitmap::Impl* stretchedTo(Bitmap::Impl& picture, std::int32_t width, std::int32_t height) {
    if (picture.bits == nullptr || !sizeAllowed(width, height)) {
        return nullptr;
    }
    if (picture.stretched && picture.stretched->width == width &&
        picture.stretched->height == height) {
        return picture.stretched.get();
    }
    picture.stretched.reset();
    std::unique_ptr<Bitmap> room = uncleared(width, height);
    if (!room) {
        return nullptr;
    }
    smoothScale(reinterpret_cast<const std::uint32_t*>(picture.bits), picture.width, picture.height,
                picture.width, reinterpret_cast<std::uint32_t*>(room->impl->bits), width, height,
                width);
    picture.stretched = std::move(room->impl);
    return picture.stretched.get();
}

bool putRows(HDC dc, std::int32_t x, std::int32_t y, const Bitmap::Impl& from, std::int32_t width,
             std::int32_t height) {
    if (dc == nullptr || from.bits == nullptr || width <= 0 || height <= 0 || width > from.width ||
        height > from.height) {
        return false;
    }
    // The first `height` rows as a bitmap of their own (the row length stays the whole
    // width), put whole: no source origin to read upside down for a top-down bitmap.
    const BITMAPINFO info = rowsInfo(from.width, height);
    return SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0,
                             0, static_cast<UINT>(height), from.bits, &info, DIB_RGB_COLORS) > 0;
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
    auto bitmap = uncleared(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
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
    return uncleared(width, height);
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
        bitmap = uncleared(described.bmWidth, described.bmHeight);
    }
    if (bitmap) {
        // Read back in our own layout, whatever depth the resource has.
        BITMAPINFO info = rowsInfo(bitmap->width(), bitmap->height());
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
