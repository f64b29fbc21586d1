// Display bitmaps: decoded frames and the title-strip resources.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/types.h"

namespace platform {

// The 40-byte header of a bottom-up device-independent bitmap.
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 24;
    std::uint32_t biCompression = 0;  // BI_RGB
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

class Bitmap {
  public:
    struct Impl;
    explicit Bitmap(std::unique_ptr<Impl> impl);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    std::int32_t width() const;
    std::int32_t height() const;
    // 0xAARRGGBB of one pixel; for tests.
    std::uint32_t pixel(std::int32_t x, std::int32_t y) const;
    // Row y (0 at the top) of a bitmap made by createFrameBitmap: width() pixels of four
    // bytes, blue, green, red and 0xFF. Null for a row outside the bitmap.
    std::uint8_t* row(std::int32_t y);
    const std::uint8_t* row(std::int32_t y) const;

    std::unique_ptr<Impl> impl;
};

// Makes a display bitmap from a 24-bit bottom-up blue-green-red buffer laid out as `header`
// says (rows padded to 4 bytes). Safe on any thread. Returns null when it cannot be made.
std::unique_ptr<Bitmap> createDisplayBitmap(const BitmapInfoHeader& header,
                                            const std::uint8_t* bits);

// A display bitmap of width x height pixels for the caller to fill through row(); its rows
// are already in the painter's own format, so nothing is converted before it is drawn. Safe
// on any thread. Null when it cannot be made.
std::unique_ptr<Bitmap> createFrameBitmap(std::int32_t width, std::int32_t height);

// Bitmap resources 104-107 of the program.
std::unique_ptr<Bitmap> loadBitmap(Instance instance, int resourceId);

}  // namespace platform
