// The workers' shared mutex, status line and repaint requests (net/worker_shared.h).
#include "net/worker_shared.h"

#include <utility>

#include "app/ovisto_app.h"
#include "platform/window.h"

// Made with new and never deleted: a worker may still wait on it while the process ends.
boost::mutex& workerMutex = *new boost::mutex;

void requestRepaint() {
    platform::invalidate(theApp->mainWindow);
}

void reportBodyQueryFailure(std::uint32_t error) {
    logAlwaysf("Error %u in WinHttpQueryDataAvailable.\n", error);
    setStatus(L"Сервер не доступен");
    requestRepaint();
}

void setStatus(std::wstring text) {
    boost::mutex::scoped_lock lock(theApp->frameLock);
    theApp->statusText = std::move(text);
}
