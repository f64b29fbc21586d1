// The UI thread and its message loop. The thread that first asks for the application owns
// the windows; the loop runs until the quit message.
#include "platform/application.h"

#include <atomic>

#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

std::atomic<DWORD> uiThread{0};

}  // namespace

bool onUiThread() {
    const DWORD owner = uiThread.load();
    return owner != 0 && owner == GetCurrentThreadId();
}

void initApplication() {
    DWORD expected = 0;
    if (!uiThread.compare_exchange_strong(expected, GetCurrentThreadId())) {
        return;
    }
    createHandoffWindow();
}

int runMessageLoop() {
    initApplication();
    // A quit posted before the loop is already in the queue and ends it at once.
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        if (got == -1) {
            return 0;  // only for a bad argument, which this call never passes
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void postQuitMessage(int code) {
    if (onUiThread()) {
        PostQuitMessage(code);
        return;
    }
    // The quit message belongs to the thread whose loop it ends.
    if (const DWORD owner = uiThread.load()) {
        PostThreadMessageW(owner, WM_QUIT, static_cast<WPARAM>(code), 0);
    }
}

}  // namespace platform
