// Private to the dialog unit: what dialog.cpp, the part both layers share (the tables, dialog
// units, the tests' shown hook), gives dialog_linux.cpp and dialog_windows.cpp.
#pragma once

#include <functional>

#include "platform/dialog.h"

namespace platform {

// The text a dialog font's average character width is measured on, as the dialog manager
// measures it: the 52 letters.
inline constexpr wchar_t kAverageWidthSample[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr int kAverageWidthSampleLength = 52;

// The average of the sample's characters from its whole width, rounded to the nearest pixel.
inline int averageCharacterWidth(int sampleWidth) {
    return (sampleWidth / 26 + 1) / 2;
}

// The shown hook as setDialogShownHook left it (empty: none), to call with no lock held.
std::function<void(Dialog*)> dialogShownHook();

}  // namespace platform
