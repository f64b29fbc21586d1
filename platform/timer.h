// Periodic timers of a window, whose callbacks run on the UI thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

using TimerProc = void (*)(Window* window, unsigned message, std::uintptr_t id, std::uint32_t time);

// (Re)arms the timer `id` of the window; allowed from any thread. Each period the callback
// runs with kTimer, or, without a callback, kTimer reaches the window procedure. Periods
// below 10 ms are raised to 10 ms.
void setTimer(Window* window, std::uintptr_t id, std::int32_t periodMs, TimerProc proc);
void killTimer(Window* window, std::uintptr_t id);
bool isTimerRunning(Window* window, std::uintptr_t id);       // for tests
std::int32_t timerPeriod(Window* window, std::uintptr_t id);  // for tests; -1 when stopped

}  // namespace platform
