// Calls handed to the UI thread: queued here, and run when a hidden message-only window of the
// UI thread gets our wake-up message. A posted message to a window is dispatched by every loop
// of the thread, the modal ones of dialogs, menus and window moves included.
#include "platform/ui_handoff.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/application.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kHandoffClass[] = L"OvistoUiHandoff";

struct Handoff {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    HWND window = nullptr;
    // One wake-up in the queue at a time: the thread's queue never fills with them.
    bool wakeUpPosted = false;
};

// Never destroyed: workers may queue calls while the process ends.
Handoff& handoff() {
    static auto* instance = new Handoff;
    return *instance;
}

// Under the handoff's lock.
void postWakeUp(Handoff& h) {
    if (h.window != nullptr && !h.wakeUpPosted && !h.calls.empty()) {
        h.wakeUpPosted = PostMessageW(h.window, kRunQueued, 0, 0) != FALSE;
    }
}

void runQueued() {
    Handoff& h = handoff();
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.wakeUpPosted = false;
        calls.swap(h.calls);
    }
    // In the order they were queued; calls queued meanwhile bring a wake-up of their own.
    for (auto& call : calls) {
        if (call) {
            call();
        }
    }
}

LRESULT CALLBACK handoffProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunQueued) {
        runQueued();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct Completion {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
};

}  // namespace

void createHandoffWindow() {
    HWND window = createHiddenWindow(kHandoffClass, handoffProc, 0, 0, HWND_MESSAGE);
    Handoff& h = handoff();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.window = window;
    // Calls queued before there was a window to wake.
    postWakeUp(h);
}

void queueToUiThread(std::function<void()> call) {
    Handoff& h = handoff();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.calls.push_back(std::move(call));
    postWakeUp(h);
}

void runOnUiThreadAndWait(std::function<void()> call) {
    // On the UI thread itself the wait would never end: the call runs here and now.
    if (onUiThread()) {
        if (call) {
            call();
        }
        return;
    }
    Completion completion;
    queueToUiThread([&completion, call = std::move(call)] {
        // Told also when the call leaves by an exception, so the caller never waits for ever.
        struct Done {
            Completion& completion;
            ~Done() {
                std::lock_guard<std::mutex> lock(completion.mutex);
                completion.done = true;
                completion.ran.notify_all();
            }
        } done{completion};
        if (call) {
            call();
        }
    });
    std::unique_lock<std::mutex> lock(completion.mutex);
    completion.ran.wait(lock, [&completion] { return completion.done; });
}

}  // namespace platform
