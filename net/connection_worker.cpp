// The connection worker and its reconnect requests (net/connection_worker.h).
#include "net/connection_worker.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include "net/camera_list.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/known_servers.h"
#include "net/proxy.h"
#include "net/tls_trust.h"
#include "net/worker_shared.h"
#include "platform/window.h"

std::atomic<bool>& cameraRefreshRequested = *new std::atomic<bool>(false);

namespace {

std::atomic<int> firstRetryMs{kFirstRetryDelayMs};
std::atomic<int> lastRetryMs{kLastRetryDelayMs};

}  // namespace

int retryDelayMs(int retry) {
    const long long last = lastRetryMs;
    long long delay = firstRetryMs;
    for (int i = 0; i < retry && delay < last; ++i) {
        delay *= 2;
    }
    return static_cast<int>(std::min(delay, last));
}

void setRetryDelaysForTesting(int firstMs, int lastMs) {
    firstRetryMs = firstMs;
    lastRetryMs = lastMs;
}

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

void requestCameraRefresh() {
    {
        boost::mutex::scoped_lock lock(workerMutex);
        cameraRefreshRequested = true;
    }
    reconnectWake.notify_all();
}

namespace {

const wchar_t* refusalStatus(net::TlsRefusalKind kind) {
    switch (kind) {
        case net::TlsRefusalKind::KeyChanged:
            return kKeyChangedStatus;
        case net::TlsRefusalKind::NewKey:
            return kNewKeyStatus;
        case net::TlsRefusalKind::CaRequired:
            return kCaRequiredStatus;
        case net::TlsRefusalKind::Untrusted:
            break;
    }
    return kUntrustedStatus;
}

// The certificate was refused before anything of the user's was sent. The user is asked on the
// UI thread, with no lock held; a trusted key is remembered and the next cycle begins at once,
// on a fresh connection. A server no CA of the system vouches for, where such a server is not
// taken whatever its key, is said (the status line and the log), not asked about.
void askToTrust(const net::TlsRefusal& refusal) {
    setStatus(refusalStatus(refusal.kind));
    requestRepaint();
    if (refusal.kind == net::TlsRefusalKind::CaRequired) {
        logAlways(net::caRequiredLogLine(refusal).c_str());
        return;
    }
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

CycleEnd runConnectionCycle(CycleOrigin origin) {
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
    const ListOutcome outcome = fetchCameraList(snapshot, list);
    const bool empty = list.empty();
    replaceCameras(std::move(list));

    const auto refusal =
        empty && cycleConnection ? net::lastTlsRefusal(*cycleConnection) : std::nullopt;
    if (refusal) {
        // Frames that met the refusal stop with it, or each tick would shake hands again and
        // put "Сервер не доступен" over the question's status.
        stopFrames();
        askToTrust(*refusal);
        return CycleEnd::Refused;
    }
    if (empty) {
        setStatus(L"Сервер не доступен...");
        requestRepaint();
        // A cycle that a newer reconnect ended is followed by that one at once.
        if (origin == CycleOrigin::User && !reconnectRequested) {
            // Not waited for: retries go on while the dialog is open, since nobody may be at
            // the desk to close it. A reconnect the dialog asks for wakes the worker.
            platform::postMessage(theApp->mainWindow, platform::kOpenSettingsRequest, 0, 0);
        }
        return outcome == ListOutcome::NoResponse ? CycleEnd::NoResponse : CycleEnd::NoCameras;
    }
    setStatus(kFirstFrameStatus);
    requestRepaint();
    {
        // The cycle is over: cleared now rather than on the way to the wait below, so the
        // first frame that startFrames asks for is fetched, not spent. A reconnect asked for
        // meanwhile keeps it set, as the loop below does.
        boost::mutex::scoped_lock lock(workerMutex);
        if (!reconnectRequested) {
            theApp->connecting = false;
        }
    }
    startFrames();
    return CycleEnd::Frames;
}

namespace {

// The tray's refresh, on the worker. A server that did not answer keeps the list it gave
// before: its cameras are still the ones frames are asked for, and they come back with it.
void refreshCameras() {
    CameraList list;
    if (fetchCameraList(theApp->settings, list) != ListOutcome::NoResponse) {
        replaceCameras(std::move(list));
    }
    requestRepaint();
}

}  // namespace

void connectionWorker() {
    using Clock = boost::chrono::steady_clock;
    CycleOrigin origin = CycleOrigin::User;
    // Retries since the server last answered or the user last asked.
    int retries = 0;
    for (;;) {
        const CycleEnd end = runConnectionCycle(origin);
        bool retryDue = end == CycleEnd::NoResponse;
        if (!retryDue) {
            retries = 0;
        }
        Clock::time_point retryAt =
            Clock::now() + boost::chrono::milliseconds(retryDelayMs(retries));

        boost::mutex::scoped_lock lock(workerMutex);
        // Tested under the same mutex requestReconnect sets it under, so a request made
        // between the test and the wait is not lost; a wake-up without one waits again.
        for (;;) {
            if (reconnectRequested) {
                origin = CycleOrigin::User;
                retries = 0;
                break;
            }
            if (cameraRefreshRequested) {
                cameraRefreshRequested = false;
                lock.unlock();
                refreshCameras();
                lock.lock();
                continue;
            }
            theApp->connecting = false;
            if (!retryDue) {
                reconnectWake.wait(lock);
            } else if (reconnectWake.wait_until(lock, retryAt) == boost::cv_status::timeout &&
                       !reconnectRequested && !cameraRefreshRequested) {
                origin = CycleOrigin::Retry;
                ++retries;
                break;
            }
        }
        reconnectRequested = false;
        // The cycle asks for the list anyway.
        cameraRefreshRequested = false;
    }
}
