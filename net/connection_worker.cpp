// The connection worker and its reconnect requests (net/connection_worker.h).
#include "net/connection_worker.h"

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/thread/thread.hpp>

#include "net/camera_list.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/proxy.h"
#include "net/worker_shared.h"
#include "platform/window.h"

// Made with new and never deleted: the worker may still wait on them while the process ends.
boost::condition_variable& reconnectWake = *new boost::condition_variable;
std::atomic<bool>& reconnectRequested = *new std::atomic<bool>(false);

void replaceCameras(CameraList list) {
    CameraList old;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        old.swap(theApp->cameras);
        theApp->cameras = std::move(list);
    }
}

void startConnectionWorker() {
    // Set first, so the first cycle runs with `connecting` like every later one.
    theApp->connecting = true;
    if (theApp->connectionThread) {
        return;
    }
    try {
        theApp->connectionThread = std::make_unique<boost::thread>(connectionWorker);
    } catch (const boost::thread_resource_error&) {
        // No worker: the status line keeps its start-up text; a later call tries again.
    }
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
    // Our references go here; a request still running keeps its connection (and through it
    // the session) open until it has been closed.
    connection.reset();
    session.reset();
    {
        boost::mutex::scoped_lock lock(workerMutex);
        theApp->connecting = true;
        reconnectRequested = true;
    }
    reconnectWake.notify_all();
}

void runConnectionCycle() {
    Settings snapshot;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->statusText = L"Подключение...";
        theApp->frameBitmap.reset();
        snapshot = theApp->settings;
    }
    requestRepaint();

    std::shared_ptr<net::HttpSession> session = net::openSession(L"Ovisto");
    if (session && snapshot.proxyIE) {
        // Only the user's own proxy, and only when asked for; without it no proxy at all.
        if (const auto proxy = net::systemProxyConfig(); proxy && !proxy->proxy.empty()) {
            net::setSessionProxy(*session, *proxy);
        }
    }
    if (session && snapshot.timeout != 0) {
        net::setConnectTimeout(*session, snapshot.timeout);
    }
    std::shared_ptr<net::HttpConnection> connection;
    if (session) {
        connection =
            net::connect(session, snapshot.host, static_cast<std::uint16_t>(snapshot.port));
    }

    std::shared_ptr<net::HttpSession> oldSession;
    std::shared_ptr<net::HttpConnection> oldConnection;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        oldSession = std::exchange(theApp->httpSession, std::move(session));
        oldConnection = std::exchange(theApp->httpConnection, std::move(connection));
    }
    // Handles of an earlier cycle close outside the lock.
    oldConnection.reset();
    oldSession.reset();

    CameraList list;
    fetchCameraList(snapshot, list);
    const bool empty = list.empty();
    replaceCameras(std::move(list));

    if (empty) {
        setStatus(L"Сервер не доступен...");
        requestRepaint();
        // Blocks until the UI thread has run the dialog (or found one already open). No lock
        // is held, so the dialog may request a reconnect meanwhile.
        platform::sendMessage(theApp->mainWindow, platform::kOpenSettingsRequest, 0, 0);
    } else {
        setStatus(L"Получаем первый кадр...");
        requestRepaint();
        startFrames();
    }
}

void connectionWorker() {
    for (;;) {
        runConnectionCycle();
        boost::mutex::scoped_lock lock(workerMutex);
        // Tested under the same mutex requestReconnect sets it under, so a request made
        // between the test and the wait is not lost; a wake-up without one waits again.
        while (!reconnectRequested) {
            theApp->connecting = false;
            reconnectWake.wait(lock);
        }
        reconnectRequested = false;
    }
}
