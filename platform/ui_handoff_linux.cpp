// Calls handed to the UI thread as posted events of our own, delivered to a receiver that
// lives on the UI thread.
#include "platform/ui_handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

// The calling thread's writes, the event included, happen before the UI thread runs it.
void handedOver(void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#else
    (void)event;
#endif
}
void takenOver(void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#else
    (void)event;
#endif
}

struct Completion {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
};

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent {
  public:
    CallEvent(std::function<void()> call, Completion* completion)
        : QEvent(kCallEvent), call(std::move(call)), completion(completion) {}
    // Also when the loop drops the event undelivered, so a waiting caller never hangs on it.
    ~CallEvent() override {
        if (completion != nullptr) {
            std::lock_guard<std::mutex> lock(completion->mutex);
            completion->done = true;
            completion->ran.notify_all();
        }
    }
    CallEvent(const CallEvent&) = delete;
    CallEvent& operator=(const CallEvent&) = delete;

    std::function<void()> call;
    Completion* completion;
};

class Receiver : public QObject {
  public:
    bool event(QEvent* event) override {
        // Before anything of the event is read; for an event of Qt's own it is harmless.
        takenOver(event);
        if (event->type() != kCallEvent) {
            return QObject::event(event);
        }
        auto* call = static_cast<CallEvent*>(event);
        if (call->call) {
            call->call();
        }
        return true;
    }
};

Receiver* receiver() {
    // Made on first use by whichever thread, then handed to the UI thread for good.
    static Receiver* const instance = [] {
        auto* r = new Receiver;
        r->moveToThread(QCoreApplication::instance()->thread());
        return r;
    }();
    return instance;
}

void post(CallEvent* event) {
    handedOver(static_cast<QEvent*>(event));
    QCoreApplication::postEvent(receiver(), event);
}

}  // namespace

void queueToUiThread(std::function<void()> call) {
    post(new CallEvent(std::move(call), nullptr));
}

void runOnUiThreadAndWait(std::function<void()> call) {
    Completion completion;
    post(new CallEvent(std::move(call), &completion));
    std::unique_lock<std::mutex> lock(completion.mutex);
    completion.ran.wait(lock, [&completion] { return completion.done; });
}

}  // namespace platform
