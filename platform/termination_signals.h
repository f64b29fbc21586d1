// SIGTERM, SIGINT and SIGHUP (a session that ends, a service manager's stop, Ctrl+C in a
// terminal) turned into a call on the UI thread, so the program can end the way its own close
// does: settings saved, exit code 0. The signal handler itself only writes a byte to a pipe;
// the event loop, a modal dialog's loop included, picks it up and makes the call.
#pragma once

#include <functional>

namespace platform {

// Until onTerminationSignals takes them over, the three signals end the process at once with
// exit code 0, nothing saved: asked to end before anything is there to keep, the program just
// ends, and says it was asked. Call first thing in main.
void endOnTerminationSignals();

// From now on the three signals no longer end the process: each one that arrives calls
// `handler` on the UI thread (signals arriving together call it once). Call on the UI thread,
// once the application exists; a second call replaces the handler.
void onTerminationSignals(std::function<void()> handler);

}  // namespace platform
