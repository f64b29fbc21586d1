#include "platform/paint.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <algorithm>

#include "platform/bitmap_impl.h"
#include "platform/paint_impl.h"

namespace platform {

namespace {

QRect toQRect(const Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

}  // namespace

void PaintContext::stretchBitmap(const Bitmap& bitmap, const Rect& destination) {
    if (impl == nullptr || !bitmap.impl || bitmap.impl->image.isNull() ||
        destination.width() <= 0 || destination.height() <= 0) {
        return;
    }
    const QImage& image = bitmap.impl->image;
    const int w = destination.width();
    const int h = destination.height();
    // Stretched here on this thread rather than by the painter, whose smoothed drawing spreads
    // each picture over a pool of threads and wakes them all for every frame; the stretch is
    // kept for the paints that follow until the picture or its size changes.
    QImage& stretched = bitmap.impl->stretched;
    if (stretched.width() != w || stretched.height() != h) {
        stretched = QImage(w, h, QImage::Format_RGB32);
        if (stretched.isNull()) {
            return;
        }
        smoothScaleImage(image, stretched);
    }
    impl->painter->drawImage(QPoint(destination.left, destination.top), stretched);
}

void PaintContext::fillBlack(const Rect& area) {
    if (impl == nullptr || area.width() <= 0 || area.height() <= 0) {
        return;
    }
    impl->painter->fillRect(toQRect(area), Qt::black);
}

void PaintContext::textOut(std::int32_t x, std::int32_t y, const std::wstring& text) {
    if (impl == nullptr || text.empty()) {
        return;
    }
    QPainter& painter = *impl->painter;
    painter.save();
    // The painter works in device pixels; the font keeps its on-screen size.
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * impl->pixelRatio);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(qRound(font.pixelSize() * impl->pixelRatio));
    }
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const QString line = QString::fromStdWString(text);
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(line), metrics.height()), Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(x, y + metrics.ascent()), line);
    painter.restore();
}

void PaintContext::blit(const Bitmap& bitmap, const Rect& destination) {
    if (impl == nullptr || !bitmap.impl || bitmap.impl->image.isNull()) {
        return;
    }
    const QImage& image = bitmap.impl->image;
    const int w = std::min(destination.width(), image.width());
    const int h = std::min(destination.height(), image.height());
    if (w <= 0 || h <= 0) {
        return;
    }
    impl->painter->drawImage(QPoint(destination.left, destination.top), image, QRect(0, 0, w, h));
}

}  // namespace platform
