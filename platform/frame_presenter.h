// Frames put on screen by the thread that decoded them: through shared memory and an X
// connection of their own, without a paint of the window, a copy into its backing store or a
// wake-up of the UI thread. Only on X11 with the shared-memory extension, for a window whose
// pixels are the painter's 32-bit ones; elsewhere every call says no and frames are painted.
#pragma once

namespace platform {

class Bitmap;
class Window;

// UI thread: frames for `window` go to its client area as it is now, unless something is
// drawn over the picture (`covered`: the title strip). Call it whenever the client area or
// that changes. When frames stop going straight to the screen, or go to another place, it
// first waits until the X server has drawn every frame already sent, so a paint that follows
// is never drawn over by an older frame.
void setFrameTarget(Window* window, bool covered);

// UI thread: no more frames for any window (it is being destroyed).
void clearFrameTarget();

// The frame worker: shows `picture` in the target's client area, stretched over it when its
// size differs. False when it was not sent (no target, covered, not on X11, the server
// refused an earlier one): the window must be repainted to show it.
bool presentFrame(Bitmap& picture);

}  // namespace platform
