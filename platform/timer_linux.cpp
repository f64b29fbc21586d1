// Window timers: the requested state is recorded under a lock from any thread, and the
// UI thread brings a QTimer per timer in line with it.
#include "platform/timer.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/ui_handoff.h"
#include "platform/window_impl.h"

namespace platform {

namespace {

constexpr std::int32_t kMinTimerPeriod = 10;

struct TimerState {
    bool running = false;
    std::int32_t period = 0;
    TimerProc proc = nullptr;
    std::uint64_t generation = 0;  // bumped by every setTimer: a re-arm restarts the count
    std::uint64_t applied = 0;     // UI thread only
    QTimer* timer = nullptr;       // UI thread only
};

using TimerKey = std::pair<Window*, std::uintptr_t>;

std::mutex timerMutex;
std::map<TimerKey, TimerState>& timers() {
    static std::map<TimerKey, TimerState> states;
    return states;
}

void fireTimer(TimerKey key) {
    TimerProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        auto it = timers().find(key);
        if (it == timers().end() || !it->second.running) {
            return;
        }
        proc = it->second.proc;
    }
    if (proc != nullptr) {
        proc(key.first, kTimer, key.second, tickCount());
    } else {
        key.first->deliver(kTimer, key.second, 0);
    }
}

// Brings the QTimer in line with the latest requested state; UI thread only. Requests from
// other threads only record the state and queue this, so their order never matters.
void syncTimer(TimerKey key) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto it = timers().find(key);
    if (it == timers().end()) {
        return;
    }
    TimerState& state = it->second;
    if (!state.running) {
        if (state.timer != nullptr) {
            state.timer->stop();
        }
        state.applied = state.generation;
        return;
    }
    if (state.applied == state.generation && state.timer != nullptr && state.timer->isActive()) {
        return;
    }
    if (state.timer == nullptr) {
        state.timer = new QTimer(key.first);
        // A coarse timer may slip by a few percent; at short periods the slips lose ticks.
        state.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(state.timer, &QTimer::timeout, key.first, [key] { fireTimer(key); });
    }
    state.timer->start(state.period);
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
        auto it = timers().find(key);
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
    auto it = timers().find({window, id});
    return it != timers().end() && it->second.running;
}

std::int32_t timerPeriod(Window* window, std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(timerMutex);
    auto it = timers().find({window, id});
    return it != timers().end() && it->second.running ? it->second.period : -1;
}

}  // namespace platform
