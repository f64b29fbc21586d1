// Frame timer, frame worker, frame fetching and camera auto-switching (net/frames.h).
#include "net/frames.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "app/ovisto_app.h"
#include "decode/jpeg_decoder.h"
#include "net/http.h"
#include "net/response_body.h"
#include "net/worker_shared.h"
#include "platform/clock.h"
#include "platform/frame_presenter.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "settings/settings.h"

const std::array<FrameSize, 8> frameSizes = {{
    {220, 180, L"220x180"},
    {320, 240, L"320x240"},
    {352, 288, L"352x288"},
    {640, 480, L"640x480"},
    {100, 100, L"0"},
    {128, 128, L"1"},
    {176, 182, L"2"},
    {200, 200, L"3"},
}};

// Never deleted: the frame worker may be waiting on it while the process ends.
boost::condition_variable& frameTick = *new boost::condition_variable;

namespace {

// The longest request path we send; a longer one is never built.
constexpr std::size_t kMaxPathLength = 1023;
// The timer does not run faster than this.
constexpr std::int32_t kMinTimerPeriodMs = 10;

// Guards theApp->frameThread: created from the UI thread or the connection worker, looked at
// by every tick; never deleted.
boost::mutex& frameThreadMutex = *new boost::mutex;

// Serialises arming and stopping the frame timer with the check whether the window can be
// seen, so a start on the connection worker never re-arms what a minimize has just stopped.
boost::mutex& frameTimerMutex = *new boost::mutex;

// A fetch asked for by startFrames, taken by the worker before it waits for the next tick
// (under workerMutex). Only the start is kept this way; ticks are still lost when nobody
// waits.
bool frameDue = false;

bool framesUnseen() {
    return theApp->windowHidden || theApp->windowMinimized;
}

// A body this large is far beyond any camera picture; once it is gone, the room it took is
// handed back to the system rather than kept in this thread's arena for a body that may never
// come again.
constexpr std::size_t kTrimAfterBodyBytes = 8u << 20;

void releaseLargeBody(std::string& body) {
    if (body.capacity() <= kTrimAfterBodyBytes) {
        return;
    }
    std::string().swap(body);
    platform::releaseFreeHeap();
}

void dropFrame() {
    boost::mutex::scoped_lock lock(theApp->frameLock);
    theApp->frameBitmap.reset();
}

// No frame this time: the picture goes and the status says why.
void failFetch() {
    setStatus(L"Сервер не доступен");
    dropFrame();
    requestRepaint();
}

// What a frame request carries besides its path.
struct FrameRequest {
    bool proxyIE = false;
    std::wstring proxyuser;
    std::wstring proxypass;
};

enum class Fetched {
    Body,     // a whole body arrived (whether it is a picture is the decoder's to say)
    Failed,   // no connection, no response, an unreadable "Signal", a body cut short
    Aborted,  // a reconnect ended it
};

// The frame worker's body, kept from frame to frame so that its room is reused.
std::string& frameBody() {
    static std::string& body = *new std::string;
    return body;
}

Fetched fetchFrameBody(const std::shared_ptr<net::HttpConnection>& connection,
                       const std::wstring& path, const FrameRequest& ask, std::string& body) {
    std::unique_ptr<net::HttpRequest> request;
    if (connection) {
        request = net::openRequest(connection, path);
    }
    if (!request) {
        return Fetched::Failed;
    }
    const auto failed = [&request] {
        return request->lastError() == net::kRequestAborted ? Fetched::Aborted : Fetched::Failed;
    };
    if (ask.proxyIE) {
        request->setProxyPassword(ask.proxypass);
        request->setProxyUsername(ask.proxyuser);
    }
    if (!request->send() || !request->receiveResponse()) {
        return failed();
    }

    std::size_t signalLength = 0;
    if (request->queryHeader(L"Signal", nullptr, signalLength) ==
        net::HeaderQuery::LengthReported) {
        std::wstring signal;
        if (request->queryHeader(L"Signal", &signal, signalLength) != net::HeaderQuery::Read) {
            return Fetched::Failed;
        }
        if (parseDecimal(signal) == 0) {
            setStatus(L"Нет сигнала с камеры");
            dropFrame();
            requestRepaint();
        }
    }

    bool aborted = false;
    const bool whole = net::readResponseBody(
        *request,
        [&body](const auto* data, auto count) {
            body.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
        },
        [&aborted](std::uint32_t error) {
            if (error == net::kRequestAborted) {
                aborted = true;  // not the server's failure: nothing to say about it
            } else {
                reportBodyQueryFailure(error);
            }
        });
    if (aborted) {
        return Fetched::Aborted;
    }
    return whole ? Fetched::Body : Fetched::Failed;
}

// A whole body: shown when it is a picture. One that is not leaves the status as it is and
// counts as no new picture, so the staleness check of the frame timer says so in time.
void showFrame(const std::string& body, const std::wstring& camera, std::int32_t clientWidth,
               std::int32_t clientHeight) {
    // Decoded without the lock, so painting never waits for a decode; the lock only covers
    // the swap and the put. The replaced picture is freed after the lock is released.
    bool endedEarly = false;
    std::unique_ptr<platform::Bitmap> bitmap =
        decodeFrame(body, clientWidth, clientHeight, &endedEarly);
    if (!bitmap && endedEarly) {
        // A body delimited by the connection's close, cut short: a failed read.
        failFetch();
        return;
    }
    if (!bitmap) {
        bool dropped = false;
        {
            // After a camera change another camera's picture would pass for this one's.
            boost::mutex::scoped_lock lock(theApp->frameLock);
            if (theApp->frameBitmap && theApp->pictureCamera != camera) {
                theApp->frameBitmap.reset();
                dropped = true;
            }
        }
        if (dropped) {
            requestRepaint();
        }
        return;
    }
    platform::prepareFrame(*bitmap);
    bool shown = false;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->frameWidth = bitmap->width();
        theApp->frameHeight = bitmap->height();
        theApp->frameBitmap.swap(bitmap);
        theApp->pictureCamera = camera;
        // In frameBitmap first, then on the screen: a paint in between shows this picture
        // already, never the one before it over it.
        shown = platform::presentFrame(*theApp->frameBitmap);
        // A status line was drawn over the picture; a paint takes it away.
        if (!theApp->statusText.empty()) {
            shown = false;
        }
        theApp->statusText.clear();
    }
    theApp->lastPictureTick = platform::tickCount();
    bitmap.reset();
    if (!shown) {
        requestRepaint();
    }
}

// Runs after every attempt, failed or not, so that a dead camera does not stop the tour.
void advanceAutoSwitch(std::int32_t switchingTime) {
    const std::uint32_t now = platform::tickCount();
    if (switchingTime == 0 || theApp->autoSwitch != 1) {
        return;
    }
    // Unsigned 32-bit difference, so a tick count that wrapped still measures right.
    if (now - theApp->lastSwitchTick > static_cast<std::uint32_t>(switchingTime)) {
        theApp->switchDue = true;
        boost::mutex::scoped_lock lock(theApp->frameLock);
        const std::size_t count = theApp->cameras.size();
        if (count != 0) {
            theApp->currentCamera = static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(theApp->currentCamera) + 1u) % count);
        }
    }
    if (theApp->switchDue) {
        theApp->lastSwitchTick = now;
        theApp->switchDue = false;
    }
}

// Once frames have run for a while without a new picture, the status line says so, unless
// it already tells of a failure; the next picture empties it.
std::atomic<std::uint32_t> staleAfter{2000};

void sayWhenStale() {
    if (platform::tickCount() - theApp->lastPictureTick < staleAfter) {
        return;
    }
    bool changed = false;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        std::wstring& status = theApp->statusText;
        if (status.empty() || status == kFirstFrameStatus) {
            status = kNoNewFramesStatus;
            changed = true;
        }
    }
    if (changed) {
        requestRepaint();
    }
}

}  // namespace

std::wstring chooseSizeLabel(std::int32_t clientWidth, std::int32_t clientHeight, bool maxSize) {
    if (maxSize) {
        return frameSizes[3].label;
    }
    std::int32_t bestWidth = 0;
    std::int32_t bestHeight = 0;
    const wchar_t* label = L"";
    for (const FrameSize& row : frameSizes) {
        if ((row.width > bestWidth || row.height > bestHeight) && row.width <= clientWidth &&
            row.height <= clientHeight) {
            label = row.label;
            bestWidth = row.width;
            bestHeight = row.height;
        }
    }
    return label;
}

std::uint32_t staleAfterMs(std::int32_t freq) {
    const std::int32_t period = std::max(kMinTimerPeriodMs, framePeriodMs(freq));
    return static_cast<std::uint32_t>(std::clamp(3 * period, 2000, 10000));
}

std::int32_t framePeriodMs(std::int32_t freq) {
    // Only a hand-edited file gives freq <= 0 here (startFrames turns 0 into 1 first); a
    // negative rate has no meaning, so it runs like one frame a second.
    if (freq <= 0) {
        return 1000;
    }
    return 1000 / freq;
}

void startFrames() {
    logLine(3, "Start");
    {
        boost::mutex::scoped_lock lock(frameThreadMutex);
        if (!theApp->frameThread) {
            try {
                theApp->frameThread = std::make_unique<boost::thread>(frameWorker);
            } catch (const boost::thread_resource_error&) {
                // No worker: ticks find no frame thread and do nothing; the next start retries.
            }
        }
    }
    std::int32_t freq = 0;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        if (theApp->settings.freq == 0) {
            theApp->settings.freq = 1;
        }
        freq = theApp->settings.freq;
    }
    staleAfter = staleAfterMs(freq);
    // The picture on the screen is as old as it was; from now on frames are asked for again.
    theApp->lastPictureTick = platform::tickCount();
    {
        boost::mutex::scoped_lock arm(frameTimerMutex);
        platform::killTimer(theApp->mainWindow, kFrameTimerId);
        platform::killTimer(theApp->mainWindow, kStaleCheckTimerId);
        if (framesUnseen()) {
            return;
        }
        const std::int32_t period = std::max(kMinTimerPeriodMs, framePeriodMs(freq));
        platform::setTimer(theApp->mainWindow, kFrameTimerId, period, onFrameTimer);
        // Each tick looks for a stale picture; at a slow rate a finer look of its own keeps the
        // status from coming a whole period late.
        if (period > kStaleCheckMs) {
            platform::setTimer(theApp->mainWindow, kStaleCheckTimerId, kStaleCheckMs, onFrameTimer);
        }
        // The first frame now rather than one whole period later; the timer takes over.
        boost::mutex::scoped_lock lock(workerMutex);
        frameDue = true;
    }
    frameTick.notify_one();
}

void stopFrames() {
    logLine(3, "Stop");
    boost::mutex::scoped_lock arm(frameTimerMutex);
    platform::killTimer(theApp->mainWindow, kFrameTimerId);
    platform::killTimer(theApp->mainWindow, kStaleCheckTimerId);
    boost::mutex::scoped_lock lock(workerMutex);
    frameDue = false;
}

void publishClientSize(std::int32_t width, std::int32_t height) {
    boost::mutex::scoped_lock lock(theApp->frameLock);
    theApp->clientWidth = width;
    theApp->clientHeight = height;
}

void onFrameTimer(platform::Window*, unsigned, std::uintptr_t id, std::uint32_t) {
    if (theApp == nullptr || (id != kFrameTimerId && id != kStaleCheckTimerId)) {
        return;
    }
    // Whatever the request in flight is doing.
    sayWhenStale();
    if (id != kFrameTimerId) {
        return;
    }
    {
        // A start on the connection worker may be creating the thread right now.
        boost::mutex::scoped_lock lock(frameThreadMutex);
        if (!theApp->frameThread) {
            return;
        }
    }
    // Without taking workerMutex: a worker that is busy misses the tick, so a slow server
    // lowers the frame rate instead of building up a backlog.
    frameTick.notify_one();
}

void frameWorker() {
    for (;;) {
        {
            boost::mutex::scoped_lock lock(workerMutex);
            if (!frameDue) {
                frameTick.wait(lock);  // a spurious wake-up counts as a tick
            }
            frameDue = false;
        }
        fetchFrame();
    }
}

void fetchFrame() {
    if (theApp->connecting) {
        return;
    }

    std::wstring url;
    std::shared_ptr<net::HttpConnection> connection;
    FrameRequest ask;
    std::int32_t switchingTime = 0;
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    bool maxSize = false;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        const std::size_t count = theApp->cameras.size();
        // Unsigned, so a negative index counts as beyond the list.
        if (static_cast<std::uint32_t>(theApp->currentCamera) >= count) {
            if (count == 0) {
                lock.unlock();
                setStatus(L"Сервер не доступен");
                requestRepaint();
                return;
            }
            theApp->currentCamera = 0;
        }
        url = theApp->cameras[static_cast<std::size_t>(theApp->currentCamera)].url;
        connection = theApp->httpConnection;
        maxSize = theApp->settings.maxSize;
        ask.proxyIE = theApp->settings.proxyIE;
        ask.proxyuser = theApp->settings.proxyuser;
        ask.proxypass = theApp->settings.proxypass;
        switchingTime = theApp->settings.switching_time;
        clientWidth = theApp->clientWidth;
        clientHeight = theApp->clientHeight;
    }

    const std::wstring suffix = L"&size=" + chooseSizeLabel(clientWidth, clientHeight, maxSize);
    std::string& body = frameBody();
    body.clear();
    // A camera whose path does not fit is never requested; it shows like a failed fetch.
    const Fetched fetched = url.size() + suffix.size() > kMaxPathLength
                                ? Fetched::Failed
                                : fetchFrameBody(connection, url + suffix, ask, body);
    if (fetched == Fetched::Failed) {
        failFetch();
        if (connection && net::lastTlsRefusal(*connection)) {
            // The server's key changed (or its certificate stopped passing) while frames ran:
            // a new cycle stops them and asks the user, as at connecting.
            requestReconnect();
        }
    } else if (fetched == Fetched::Body) {
        showFrame(body, url, clientWidth, clientHeight);
    }
    // The connection may have been withdrawn meanwhile; it closes once we let go of it.
    connection.reset();
    releaseLargeBody(body);
    // A reconnect ended the request: the new cycle decides what comes next.
    if (fetched != Fetched::Aborted) {
        advanceAutoSwitch(switchingTime);
    }
}
