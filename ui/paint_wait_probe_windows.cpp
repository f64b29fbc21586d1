// The paint handler's lock-wait probe (ui/paint_wait_probe.h) is for the Linux frame-rate
// benchmark, which drives the viewer under X; the Windows program measures nothing.
#include "ui/paint_wait_probe.h"

bool paintWaitProbeOn() {
    return false;
}

void recordPaintWait(std::chrono::steady_clock::duration) {}
