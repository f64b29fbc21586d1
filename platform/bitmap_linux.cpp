#include "platform/bitmap.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/bitmap_impl.h"
#include "platform/resources.h"
#include "platform/smooth_scale.h"

namespace platform {

std::atomic<FrameImageSource> frameImageSource{nullptr};

Bitmap::Bitmap(std::unique_ptr<Impl> implArg) : impl(std::move(implArg)) {}
Bitmap::~Bitmap() = default;

std::int32_t Bitmap::width() const {
    return impl ? impl->image.width() : 0;
}
std::int32_t Bitmap::height() const {
    return impl ? impl->image.height() : 0;
}

std::uint32_t Bitmap::pixel(std::int32_t x, std::int32_t y) const {
    if (!impl || !impl->image.valid(x, y)) {
        return 0;
    }
    return impl->image.pixel(x, y);
}

std::uint8_t* Bitmap::row(std::int32_t y) {
    if (!impl || y < 0 || y >= impl->image.height()) {
        return nullptr;
    }
    if (!impl->stretched.isNull()) {
        impl->stretched = QImage();
    }
    return impl->image.scanLine(y);
}

const std::uint8_t* Bitmap::row(std::int32_t y) const {
    if (!impl || y < 0 || y >= impl->image.height()) {
        return nullptr;
    }
    return impl->image.constScanLine(y);
}

std::unique_ptr<Bitmap> bitmapFromImage(QImage image) {
    if (image.isNull()) {
        return nullptr;
    }
    if (image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->image = std::move(image);
    return std::make_unique<Bitmap>(std::move(impl));
}

void smoothScaleImage(const QImage& source, QImage& target) {
    smoothScale(reinterpret_cast<const std::uint32_t*>(source.constBits()), source.width(),
                source.height(), source.bytesPerLine() / 4,
                reinterpret_cast<std::uint32_t*>(target.bits()), target.width(), target.height(),
                target.bytesPerLine() / 4);
}

std::unique_ptr<Bitmap> createDisplayBitmap(const BitmapInfoHeader& header,
                                            const std::uint8_t* bits) {
    // Only the uncompressed 24-bit layout the decoder produces; a negative height is a
    // top-down buffer.
    if (bits == nullptr || header.biBitCount != 24 || header.biCompression != 0 ||
        header.biPlanes != 1 || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return nullptr;
    }
    const std::int64_t width = header.biWidth;
    const std::int64_t height =
        header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
    const bool bottomUp = header.biHeight > 0;
    // Beyond this the buffer could not have been allocated, and QImage refuses it anyway.
    if (width > 32767 || height > 32767) {
        return nullptr;
    }
    const std::int64_t stride = (width * 3 + 3) & ~std::int64_t{3};

    // One pass from blue-green-red rows into the painter's native 32-bit format, so painting
    // needs no further conversion; it runs on the worker for every frame.
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull()) {
        return nullptr;
    }
    for (std::int64_t row = 0; row < height; ++row) {
        const std::uint8_t* src = bits + (bottomUp ? height - 1 - row : row) * stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(row)));
        // Little-endian: four bytes from a pixel are blue, green, red and the next byte, so
        // one load and the opaque alpha make the 0xFFRRGGBB pixel. The row's last pixel is
        // read byte by byte, as its fourth byte may lie past the end of the buffer.
        static_assert(std::endian::native == std::endian::little);
        const std::int64_t last = width - 1;
        for (std::int64_t x = 0; x < last; ++x, src += 3) {
            std::uint32_t v;
            std::memcpy(&v, src, sizeof v);
            dst[x] = v | 0xFF000000u;
        }
        dst[last] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) |
                    std::uint32_t{src[0]};
    }
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->image = std::move(image);
    return std::make_unique<Bitmap>(std::move(impl));
}

std::unique_ptr<Bitmap> createFrameBitmap(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        return nullptr;
    }
    // On a little-endian machine the bytes blue, green, red, 0xFF are the 0xFFRRGGBB pixel of
    // this format.
    static_assert(std::endian::native == std::endian::little);
    // Where the X server can read it, when it may go straight to the screen.
    QImage image;
    if (const FrameImageSource source = frameImageSource.load()) {
        image = source(width, height);
    }
    if (image.isNull()) {
        image = QImage(width, height, QImage::Format_RGB32);
    }
    if (image.isNull()) {
        return nullptr;
    }
    auto impl = std::make_unique<Bitmap::Impl>();
    impl->image = std::move(image);
    return std::make_unique<Bitmap>(std::move(impl));
}

std::unique_ptr<Bitmap> loadBitmap(Instance, int resourceId) {
    return bitmapFromImage(loadBitmapResource(resourceId));
}

}  // namespace platform
