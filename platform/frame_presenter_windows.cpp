// Frames are painted: the frame worker stores the picture and asks for a repaint, and the UI
// thread draws it in kPaint (platform/frame_presenter.h). Nothing goes to the screen straight.
#include "platform/frame_presenter.h"

namespace platform {

void setFrameTarget(Window*, bool) {}

void clearFrameTarget() {}

void prepareFrame(Bitmap&) {}

bool presentFrame(Bitmap&) {
    return false;
}

}  // namespace platform
