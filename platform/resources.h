// Private to the platform layer: the program's icons and bitmaps from the Qt resource
// system (res/resources.qrc).
#pragma once

#include <QIcon>
#include <QImage>

namespace platform {

inline constexpr int kIconProgram = 102;       // all sizes
inline constexpr int kIconProgramSmall = 103;  // 16 x 16
inline constexpr int kBitmapTitleStrip = 104;
inline constexpr int kBitmapClose = 105;
inline constexpr int kBitmapSettings = 106;
inline constexpr int kBitmapHide = 107;

// A null icon or image for an unknown number.
QIcon loadIconResource(int resourceId);
QImage loadBitmapResource(int resourceId);

}  // namespace platform
