// Private to the platform layer: what a paint context draws with while a window handles
// kPaint.
#pragma once

#include <QPainter>

#include "platform/paint.h"

namespace platform {

struct PaintContext::Impl {
    QPainter* painter = nullptr;
    qreal pixelRatio = 1.0;
};

}  // namespace platform
