// Window timers on Windows: the UI thread, which owns the windows, brings the system timer
// (SetTimer, KillTimer) in line with the recorded state (timer.cpp). WM_TIMER of a timer still
// running calls its callback, as a TimerProc would be called.
#include <set>

#include "platform/timer_impl.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

// The timers whose system timer exists; UI thread only.
std::set<TimerKey>& armedTimers() {
    static std::set<TimerKey> armed;
    return armed;
}

}  // namespace

void deliverTimer(Window* window, std::uintptr_t id) {
    deliverMessage(window, kTimer, id, 0);
}

void syncTimer(TimerKey key) {
    std::lock_guard<std::mutex> lock(timerMutex());
    const auto it = timers().find(key);
    if (it == timers().end()) {
        return;
    }
    TimerState& state = it->second;
    HWND hwnd = windowHandle(key.first);
    const bool armed = armedTimers().count(key) != 0;
    if (!state.running) {
        if (armed && hwnd != nullptr) {
            KillTimer(hwnd, key.second);
        }
        armedTimers().erase(key);
        state.applied = state.generation;
        return;
    }
    if (state.applied == state.generation && armed) {
        return;
    }
    // Set again for the same id, the system timer starts its period anew.
    if (hwnd != nullptr &&
        SetTimer(hwnd, key.second, static_cast<UINT>(state.period), nullptr) != 0) {
        armedTimers().insert(key);
    } else {
        armedTimers().erase(key);
    }
    state.applied = state.generation;
}

bool onTimerMessage(Window* window, std::uintptr_t id) {
    return fireTimer({window, id});
}

void forgetTimers(Window* window) {
    std::lock_guard<std::mutex> lock(timerMutex());
    auto& all = timers();
    for (auto it = all.lower_bound({window, 0}); it != all.end() && it->first.first == window;) {
        armedTimers().erase(it->first);
        it = all.erase(it);
    }
}

}  // namespace platform
