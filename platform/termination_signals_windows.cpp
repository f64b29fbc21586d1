// Windows has no signals: what stands for them are the console's control events (Ctrl+C,
// Ctrl+Break, its window closed, the user logging off, the system shutting down) and, for a
// program with windows, the session's end (WM_ENDSESSION). The system runs a console handler
// on a thread of its own; the program's handler is called on the UI thread.
#include "platform/termination_signals.h"

#include <atomic>
#include <utility>

#include "platform/ui_handoff.h"
#include "platform/win32.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

// UI thread only.
std::function<void()>& terminationHandler() {
    static auto* handler = new std::function<void()>;  // never destroyed: read until the end
    return *handler;
}

// A call is queued and has not run yet: events that come meanwhile are answered by it.
std::atomic<bool> callPending{false};

bool endsTheProgram(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return true;
        default:
            return false;
    }
}

// Ended as _exit would end it: no clean-up of any thread's half-done work, exit code 0.
BOOL WINAPI endAtOnce(DWORD event) {
    if (!endsTheProgram(event)) {
        return FALSE;
    }
    TerminateProcess(GetCurrentProcess(), 0);
    return TRUE;
}

void callHandler() {
    callPending = false;
    if (terminationHandler()) {
        terminationHandler()();
    }
}

BOOL WINAPI handOver(DWORD event) {
    if (!endsTheProgram(event)) {
        return FALSE;
    }
    const bool queued = callPending.exchange(true);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (!queued) {
            queueToUiThread(callHandler);
        }
        return TRUE;
    }
    // For the others the system ends the process as soon as this returns: it returns once
    // the handler has run (and the settings are saved). A call already queued runs first.
    runOnUiThreadAndWait(queued ? std::function<void()>([] {})
                                : std::function<void()>(callHandler));
    return TRUE;
}

}  // namespace

void endOnTerminationSignals() {
    SetConsoleCtrlHandler(endAtOnce, TRUE);
}

void onTerminationSignals(std::function<void()> handler) {
    terminationHandler() = std::move(handler);
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // The newest handler is asked first; the one that ends at once goes.
    SetConsoleCtrlHandler(endAtOnce, FALSE);
    SetConsoleCtrlHandler(handOver, TRUE);
}

void onSessionEnd() {
    // The process may end once the message has been answered: the handler runs now.
    if (terminationHandler()) {
        callHandler();
    }
}

}  // namespace platform
