// Window timers on Qt: a QTimer per timer, made, restarted and stopped by the UI thread as the
// recorded state says (timer.cpp).
#include <QTimer>

#include <map>

#include "platform/timer_impl.h"
#include "platform/window_impl.h"

namespace platform {

namespace {

// UI thread only.
std::map<TimerKey, QTimer*>& qtTimers() {
    static std::map<TimerKey, QTimer*> made;
    return made;
}

}  // namespace

void deliverTimer(Window* window, std::uintptr_t id) {
    window->deliver(kTimer, id, 0);
}

void syncTimer(TimerKey key) {
    std::lock_guard<std::mutex> lock(timerMutex());
    auto it = timers().find(key);
    if (it == timers().end()) {
        return;
    }
    TimerState& state = it->second;
    QTimer*& timer = qtTimers()[key];
    if (!state.running) {
        if (timer != nullptr) {
            timer->stop();
        }
        state.applied = state.generation;
        return;
    }
    if (state.applied == state.generation && timer != nullptr && timer->isActive()) {
        return;
    }
    if (timer == nullptr) {
        timer = new QTimer(key.first);
        // A coarse timer may slip by a few percent; at short periods the slips lose ticks.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, key.first, [key] { fireTimer(key); });
    }
    timer->start(state.period);
    state.applied = state.generation;
}

}  // namespace platform
