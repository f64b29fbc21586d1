// The workers' shared mutex, status line and repaint requests (net/worker_shared.h).
#include "net/worker_shared.h"

#include <memory>
#include <utility>

#include "app/ovisto_app.h"
#include "net/http.h"
#include "platform/window.h"

// Made with new and never deleted: a worker may still wait on it while the process ends.
boost::mutex& workerMutex = *new boost::mutex;
// Never deleted either: the connection worker may still wait on it while the process ends.
boost::condition_variable& reconnectWake = *new boost::condition_variable;
std::atomic<bool>& reconnectRequested = *new std::atomic<bool>(false);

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

void requestReconnect() {
    std::shared_ptr<net::HttpSession> session;
    std::shared_ptr<net::HttpConnection> connection;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        session = std::move(theApp->httpSession);
        connection = std::move(theApp->httpConnection);
        theApp->httpSession.reset();
        theApp->httpConnection.reset();
    }
    {
        boost::mutex::scoped_lock lock(workerMutex);
        theApp->connecting = true;
        reconnectRequested = true;
    }
    // Then the requests still running on it (a stalled camera list or frame) end now instead
    // of when the server gives up, and whoever ran them already finds the reconnect asked
    // for. Each keeps the connection (and through it the session) open until it has been
    // closed; ours goes here.
    if (connection) {
        net::abortRequests(*connection);
    }
    connection.reset();
    session.reset();
    reconnectWake.notify_all();
}
