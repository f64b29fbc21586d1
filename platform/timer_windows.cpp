// Window timers: the requested state is recorded under a lock from any thread, and the UI
// thread, which owns the windows, brings the system timer (SetTimer, KillTimer) in line with
// it. WM_TIMER of a timer still running calls its callback, as a TimerProc would be called.
#include "platform/timer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/ui_handoff.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

constexpr std::int32_t kMinTimerPeriod = 10;

struct TimerState {
    bool running = false;
    std::int32_t period = 0;
    TimerProc proc = nullptr;
    std::uint64_t generation = 0;  // bumped by every change: a re-arm restarts the count
    std::uint64_t applied = 0;     // UI thread only
    bool armed = false;            // UI thread only: the system timer exists
};

using TimerKey = std::pair<Window*, std::uintptr_t>;

std::mutex timerMutex;
std::map<TimerKey, TimerState>& timers() {
    static auto* states = new std::map<TimerKey, TimerState>;  // workers use it until the end
    return *states;
}

// UI thread only. Requests from other threads only record the state and queue this, so the
// order in which they arrive never matters: the latest state wins.
void syncTimer(TimerKey key) {
    std::lock_guard<std::mutex> lock(timerMutex);
    const auto it = timers().find(key);
    if (it == timers().end()) {
        return;
    }
    TimerState& state = it->second;
    HWND hwnd = windowHandle(key.first);
    if (!state.running) {
        if (state.armed && hwnd != nullptr) {
            KillTimer(hwnd, key.second);
        }
        state.armed = false;
        state.applied = state.generation;
        return;
    }
    if (state.applied == state.generation && state.armed) {
        return;
    }
    // Set again for the same id, the system timer starts its period anew.
    state.armed = hwnd != nullptr &&
                  SetTimer(hwnd, key.second, static_cast<UINT>(state.period), nullptr) != 0;
    state.applied = state.generation;
}

void requestTimerSync(TimerKey key) {
    if (onUiThread()) {
        syncTimer(key);
    } else {
        queueToUiThread([key] { syncTimer(key); });
    }
}

}  // namespace

void setTimer(Window* window, std::uintptr_t id, std::int32_t periodMs, TimerProc proc) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        TimerState& state = timers()[key];
        state.running = true;
        state.period = std::max(periodMs, kMinTimerPeriod);
        state.proc = proc;
        ++state.generation;
    }
    requestTimerSync(key);
}

void killTimer(Window* window, std::uintptr_t id) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        const auto it = timers().find(key);
        if (it == timers().end() || !it->second.running) {
            return;
        }
        it->second.running = false;
        ++it->second.generation;
    }
    requestTimerSync(key);
}

bool isTimerRunning(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex);
    const auto it = timers().find({window, id});
    return it != timers().end() && it->second.running;
}

std::int32_t timerPeriod(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex);
    const auto it = timers().find({window, id});
    return it != timers().end() && it->second.running ? it->second.period : -1;
}

bool onTimerMessage(Window* window, std::uintptr_t id) {
    TimerProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        const auto it = timers().find({window, id});
        if (it == timers().end()) {
            return false;
        }
        // Killed from another thread, and the system timer not yet: this tick is dropped.
        if (!it->second.running) {
            return true;
        }
        proc = it->second.proc;
    }
    if (proc != nullptr) {
        proc(window, kTimer, id, tickCount());
    } else {
        deliverMessage(window, kTimer, id, 0);
    }
    return true;
}

void forgetTimers(Window* window) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto& all = timers();
    for (auto it = all.lower_bound({window, 0}); it != all.end() && it->first.first == window;) {
        it = all.erase(it);
    }
}

}  // namespace platform
