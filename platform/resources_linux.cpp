/*
 * Turns the program's resource numbers into Qt icons and images read from compiled-in resource
 * paths. Both loaders first call ensureResources, whose function-local static makes the
 * registration run once per process.
 */
#include "platform/resources.h"

#include <QString>

// The resources are compiled into a static library; nothing else would pull them in.
static void initResources() {
    // The macro declares a function where it is used, so it has to stay outside any namespace or
    // the link fails.
    Q_INIT_RESOURCE(resources);
}

namespace platform {

namespace {

void ensureResources() {
    static const bool done = (initResources(), true);
    (void)done;
}

}  // namespace

QIcon loadIconResource(int resourceId) {
    ensureResources();
    QIcon icon;
    switch (resourceId) {
        case kIconProgram:
            for (const char* size : {"16", "24", "32", "64"}) {
                icon.addFile(QStringLiteral(":/res/icon_%1.png").arg(QLatin1String(size)));
            }
            break;
        case kIconProgramSmall:
            icon.addFile(QStringLiteral(":/res/icon_16.png"));
            break;
        default:
            break;
    }
    return icon;
}

QImage loadBitmapResource(int resourceId) {
    ensureResources();
    // Relies on the bitmap numbers running without a gap from 104 to 107; 105, for instance, loads
    // :/res/bitmap_105.png.
    if (resourceId < kBitmapTitleStrip || resourceId > kBitmapHide) {
        return {};
    }
    return QImage(QStringLiteral(":/res/bitmap_%1.png").arg(resourceId));
}

}  // namespace platform
