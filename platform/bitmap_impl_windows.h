// Private to the Windows platform layer: the device-independent bitmap behind a Bitmap.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

namespace platform {

// A 32-bit top-down DIB section: rows of blue, green, red and one unused byte, the first row
// at `bits`. GDI selects it into memory contexts to draw from it; the program writes the rows.
struct Bitmap::Impl {
    HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

// A bitmap of width x height for the caller to fill; null when it cannot be made.
std::unique_ptr<Bitmap> makeDibBitmap(std::int32_t width, std::int32_t height);

}  // namespace platform
