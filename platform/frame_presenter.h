// Frames put on screen by the thread that decoded them: through shared memory and an X
// connection of their own, without a paint of the window, a copy into its backing store or a
// wake-up of the UI thread. Only on X11 with the shared-memory extension, for a window whose
// pixels are the painter's 32-bit ones; elsewhere every call says no and frames are painted.
// The window's own paints go to the screen over Qt's connection, later than they read the
// stored frame: from the start of a paint of the target window until the server has drawn
// what Qt sent for it, frames are not put, so none lands under an older painted picture.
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

// The frame worker, holding no lock, before `picture` is stored: stretches it for the
// target's client area when its size differs, into memory the X server reads, and keeps the
// stretch with the picture (the paints of that size use it too). Nothing is sent.
void prepareFrame(Bitmap& picture);

// The frame worker, under frameLock right after `picture` became the stored frame: puts it
// into the target's client area as prepareFrame left it. Only the request is sent: no stretch,
// no wait for the server. False when it was not sent (no target, covered, a size that changed
// since prepareFrame, the window being painted, not on X11, the server refused an earlier
// one): the window must be repainted to show it. Never takes frameLock.
bool presentFrame(Bitmap& picture);

}  // namespace platform
