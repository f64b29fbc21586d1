// Calls handed to the UI thread from any thread: queued and returning at once, or waiting
// until the UI thread has run them.
//
// Qt's own hand-off (posted events behind queued calls) synchronises with locks the thread
// sanitizer cannot see, since Qt is not built with it. These hand-offs tell it where the
// calling thread's writes become the UI thread's to read, so that what it does report is a
// race of ours.
#pragma once

#include <functional>

namespace platform {

// Runs `call` on the UI thread's event loop later; allowed from any thread.
void queueToUiThread(std::function<void()> call);
// Runs `call` on the UI thread's event loop and returns when it has run (or when the loop
// dropped it). Not from the UI thread itself: it would wait for ever.
void runOnUiThreadAndWait(std::function<void()> call);

}  // namespace platform
