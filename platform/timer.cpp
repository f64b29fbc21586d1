// Window timers: setTimer and killTimer record the requested state under a lock, from any
// thread, and hand the rest to the UI thread, which brings the layer's system timer in line
// with the latest state; so the order in which requests from several threads arrive never
// matters.
#include "platform/timer.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/timer_impl.h"
#include "platform/ui_handoff.h"

namespace platform {

namespace {

constexpr std::int32_t kMinTimerPeriod = 10;

void requestTimerSync(TimerKey key) {
    if (onUiThread()) {
        syncTimer(key);
    } else {
        queueToUiThread([key] { syncTimer(key); });
    }
}

}  // namespace

std::mutex& timerMutex() {
    static auto* mutex = new std::mutex;  // the workers may use it until the process ends
    return *mutex;
}

std::map<TimerKey, TimerState>& timers() {
    static auto* states = new std::map<TimerKey, TimerState>;
    return *states;
}

bool fireTimer(TimerKey key) {
    TimerProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(timerMutex());
        const auto it = timers().find(key);
        if (it == timers().end()) {
            return false;
        }
        if (!it->second.running) {
            return true;
        }
        proc = it->second.proc;
    }
    if (proc != nullptr) {
        proc(key.first, kTimer, key.second, tickCount());
    } else {
        deliverTimer(key.first, key.second);
    }
    return true;
}

void setTimer(Window* window, std::uintptr_t id, std::int32_t periodMs, TimerProc proc) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    {
        std::lock_guard<std::mutex> lock(timerMutex());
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
        std::lock_guard<std::mutex> lock(timerMutex());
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
    std::lock_guard<std::mutex> lock(timerMutex());
    const auto it = timers().find({window, id});
    return it != timers().end() && it->second.running;
}

std::int32_t timerPeriod(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex());
    const auto it = timers().find({window, id});
    return it != timers().end() && it->second.running ? it->second.period : -1;
}

}  // namespace platform
