// The connection worker and its reconnect requests (net/connection_worker.h).
#include "net/connection_worker.h"

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/thread/thread.hpp>

#include "net/camera_list.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/known_servers.h"
#include "net/proxy.h"
#include "net/tls_trust.h"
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

namespace {

// The certificate was refused in the handshake, before the request was sent. The user is
// asked on the UI thread, with no lock held; a trusted key is remembered and the next cycle
// begins at once, on a fresh connection.
void askToTrust(const net::TlsRefusal& refusal) {
    setStatus(refusal.kind == net::TlsRefusalKind::KeyChanged ? kKeyChangedStatus
                                                              : kUntrustedStatus);
    requestRepaint();
    const platform::LResult trusted =
        platform::sendMessage(theApp->mainWindow, platform::kTrustQuestionRequest, 0,
                              reinterpret_cast<platform::LParam>(&refusal));
    if (trusted != 1 || !net::trustServerKey(refusal.server, refusal.certificate.pin)) {
        return;
    }
    {
        boost::mutex::scoped_lock lock(workerMutex);
        reconnectRequested = true;
    }
    reconnectWake.notify_all();
}

}  // namespace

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
    if (connection && net::usesTls(*connection)) {
        // A key the user trusted earlier is the only one this server may show.
        const std::string pin = net::lookUpKnownPin(net::connectionServerKey(*connection));
        if (!pin.empty()) {
            net::setPinnedKey(*connection, pin);
        }
    }

    // Kept for the certificate question: a refusal is recorded on the connection it was made on.
    const std::shared_ptr<net::HttpConnection> cycleConnection = connection;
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

    const auto refusal =
        empty && cycleConnection ? net::lastTlsRefusal(*cycleConnection) : std::nullopt;
    if (refusal) {
        askToTrust(*refusal);
    } else if (empty) {
        setStatus(L"Сервер не доступен...");
        requestRepaint();
        // Blocks until the UI thread has run the dialog (or found one already open). No lock
        // is held, so the dialog may request a reconnect meanwhile.
        platform::sendMessage(theApp->mainWindow, platform::kOpenSettingsRequest, 0, 0);
    } else {
        setStatus(L"Получаем первый кадр...");
        requestRepaint();
        {
            // The cycle is over: cleared now rather than on the way to the wait below, so the
            // first frame that startFrames asks for is fetched, not spent. A reconnect asked
            // for meanwhile keeps it set, as the loop below does.
            boost::mutex::scoped_lock lock(workerMutex);
            if (!reconnectRequested) {
                theApp->connecting = false;
            }
        }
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
