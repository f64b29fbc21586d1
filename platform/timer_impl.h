// Private to the timer unit: the requested state of every window timer, recorded under a lock
// from any thread (timer.cpp), and each layer's part (timer_linux.cpp, timer_windows.cpp): the
// UI thread brings the system's own timer in line with that state and delivers its ticks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/timer.h"

namespace platform {

struct TimerState {
    bool running = false;
    std::int32_t period = 0;
    TimerProc proc = nullptr;
    std::uint64_t generation = 0;  // bumped by every change: a re-arm restarts the count
    std::uint64_t applied = 0;     // the generation the system's timer follows; UI thread only
};

using TimerKey = std::pair<Window*, std::uintptr_t>;

std::mutex& timerMutex();
// Every timer asked for; under timerMutex.
std::map<TimerKey, TimerState>& timers();

// The layer's: brings the system's timer of `key` in line with its state (started, restarted
// with a new period, stopped). UI thread only; takes timerMutex itself.
void syncTimer(TimerKey key);
// The layer's: kTimer to the window procedure of a timer without a callback.
void deliverTimer(Window* window, std::uintptr_t id);

// A tick of the system's timer: the callback, or kTimer to the window, when the timer still
// runs (one killed from another thread before the system's timer was stopped drops its tick).
// False when no timer of that key was ever set.
bool fireTimer(TimerKey key);

}  // namespace platform
