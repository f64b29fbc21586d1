// Private to the platform layer: the image behind a Bitmap.
#pragma once

#include <QImage>

#include "platform/bitmap.h"

namespace platform {

struct Bitmap::Impl {
    QImage image;  // Format_RGB32, top row first
    // The last smoothed stretch of `image`, kept while its size is asked for again; dropped
    // whenever the rows may change.
    QImage stretched;
};

std::unique_ptr<Bitmap> bitmapFromImage(QImage image);

}  // namespace platform
