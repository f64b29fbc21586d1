// An opt-in measurement for the benchmarks: how long each paint waits for frameLock. With
// OVISTO_PAINT_WAIT_LOG naming a file when the program starts, every paint appends its wait
// in nanoseconds to it, one number a line; without it nothing is measured or written. Only on
// Linux, where the benchmarks run; on Windows the probe is always off.
#pragma once

#include <chrono>

// Whether the probe is on; the environment is read once, at the first call.
bool paintWaitProbeOn();
// Appends one wait to the file.
void recordPaintWait(std::chrono::steady_clock::duration wait);
