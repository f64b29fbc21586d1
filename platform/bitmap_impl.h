// Private to the platform layer: the image behind a Bitmap.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>

#include "platform/bitmap.h"

namespace platform {

struct Bitmap::Impl {
    QImage image;  // Format_RGB32, top row first
    // The last smoothed stretch of `image`, kept while its size is asked for again; dropped
    // whenever the rows may change.
    QImage stretched;
};

std::unique_ptr<Bitmap> bitmapFromImage(QImage image);

// `source` stretched with smoothing over the whole of `target` (both Format_RGB32).
void smoothScaleImage(const QImage& source, QImage& target);

// Where createFrameBitmap first asks for the rows of a picture of width x height: memory the
// X server reads, while frames go straight to the screen. A null image from it, or no source,
// gives an ordinary image.
using FrameImageSource = QImage (*)(std::int32_t width, std::int32_t height);
extern std::atomic<FrameImageSource> frameImageSource;

}  // namespace platform
