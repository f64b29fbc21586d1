// Private to the Windows platform layer: the device-independent bitmap behind a Bitmap.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

namespace platform {

// A 32-bit top-down DIB section: rows of blue, green, red and one unused byte, the first row
// at `bits`. The program writes the rows and puts them on a device context from there. Its
// memory goes back to a small store of sections when it is destroyed, for the next bitmap of
// that size: a picture that comes several times a second does not cost a fresh allocation (and
// a page fault for every 4 KiB of it) each time.
struct Bitmap::Impl {
    HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The last smoothed stretch of these rows, kept while its size is asked for again; dropped
    // whenever the rows may change. Whoever may reach the bitmap from two threads guards it as
    // the bitmap itself.
    std::unique_ptr<Impl> stretched;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

// A black bitmap of width x height for the caller to draw into; null when it cannot be made.
std::unique_ptr<Bitmap> makeDibBitmap(std::int32_t width, std::int32_t height);

// `picture` stretched with smoothing (platform/smooth_scale.h) over width x height, made now
// unless the kept stretch has that size already; null when there is no room for it. Any thread;
// the caller guards `picture` as for any use of it.
const Bitmap::Impl* stretchedTo(Bitmap::Impl& picture, std::int32_t width, std::int32_t height);

// Puts the top-left width x height pixels of `from` 1:1 at (x, y) of `dc`; false when nothing
// was drawn. No memory context and no selection: the rows go straight from the section, and
// GDI is done with them when it returns (the call is never held back in a batch).
bool putRows(HDC dc, std::int32_t x, std::int32_t y, const Bitmap::Impl& from, std::int32_t width,
             std::int32_t height);

}  // namespace platform
