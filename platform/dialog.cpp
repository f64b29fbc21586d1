// What the dialogs of both layers share: the program's tables, dialog units into pixels, and
// the tests' hook for a dialog on the screen. Building and running a dialog is each layer's
// own (dialog_linux.cpp, dialog_windows.cpp).
#include "platform/dialog.h"

#include <mutex>
#include <utility>

#include "platform/dialog_impl.h"

namespace platform {

namespace {

static_assert(sizeof kAverageWidthSample / sizeof kAverageWidthSample[0] ==
              kAverageWidthSampleLength + 1);

std::mutex hookMutex;
std::function<void(Dialog*)> shownHook;

// a * b / c rounded to the nearest integer, halves away from zero, as the dialog manager
// rounds.
int mulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const long long product = static_cast<long long>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = product < 0 ? -product : product;
    const long long divisor = c < 0 ? -static_cast<long long>(c) : c;
    const long long rounded = (magnitude * 2 + divisor) / (divisor * 2);
    return static_cast<int>(negative ? -rounded : rounded);
}

}  // namespace

const DialogTemplate* findDialogTemplate(int id) {
    for (const DialogTemplate* dialogTemplate : programDialogTemplates()) {
        if (dialogTemplate->id == id) {
            return dialogTemplate;
        }
    }
    return nullptr;
}

Rect dialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
    // The origin and the size each rounded, as the dialog manager places a control.
    const int left = mulDiv(x, units.averageWidth, 4);
    const int top = mulDiv(y, units.height, 8);
    return {left, top, left + mulDiv(width, units.averageWidth, 4),
            top + mulDiv(height, units.height, 8)};
}

void setDialogShownHook(std::function<void(Dialog*)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    shownHook = std::move(hook);
}

std::function<void(Dialog*)> dialogShownHook() {
    std::lock_guard<std::mutex> lock(hookMutex);
    return shownHook;
}

}  // namespace platform
