// Sessions and connections over libcurl.
//
// A connection keeps a small pool of transfer slots, each a multi handle with one easy
// handle. The multi handle owns the kept-alive TCP connection, so a slot that goes back to
// the pool after a complete response is reused by the next request on the same socket; two
// requests at once on two threads simply use two slots. The requests themselves are in
// net/http_request.cpp.
#include "net/http.h"

#include <curl/curl.h>

#include <atomic>
#include <utility>

#include "net/ascii_text.h"
#include "net/http_impl.h"
#include "settings/text_codec.h"

namespace net {

namespace {

std::atomic<int> sessionsAlive{0};
std::atomic<int> connectionsAlive{0};

// Idle slots a connection keeps; more only while that many requests run at once.
constexpr std::size_t kIdleSlots = 4;

void initialiseLibrary() {
    // Thread-safe once: the first session may be opened on any thread.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

}  // namespace

HttpSession::HttpSession(std::string agent) {
    settings.agent = std::move(agent);
    ++sessionsAlive;
}

HttpSession::~HttpSession() {
    --sessionsAlive;
}

HttpConnection::HttpConnection(std::shared_ptr<HttpSession> sessionArg, std::string hostArg,
                               std::uint16_t portArg)
    : session(std::move(sessionArg)), host(std::move(hostArg)), port(portArg) {
    ++connectionsAlive;
}

HttpConnection::~HttpConnection() {
    idle.clear();
    --connectionsAlive;
}

std::unique_ptr<TransferSlot> HttpConnection::takeSlot() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!idle.empty()) {
            std::unique_ptr<TransferSlot> slot = std::move(idle.back());
            idle.pop_back();
            return slot;
        }
    }
    auto slot = std::make_unique<TransferSlot>();
    return slot->valid() ? std::move(slot) : nullptr;
}

void HttpConnection::giveBack(std::unique_ptr<TransferSlot> slot) {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() < kIdleSlots) {
        idle.push_back(std::move(slot));
    }
    // Otherwise the slot and its socket go here, outside any request.
}

std::shared_ptr<HttpSession> openSession(const std::wstring& agent) {
    initialiseLibrary();
    return std::make_shared<HttpSession>(toUtf8(agent));
}

bool setSessionProxy(HttpSession& session, const ProxyConfig& proxy) {
    const std::string name(trimView(toUtf8(proxy.proxy)));
    if (name.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(session.mutex);
    session.settings.hasProxy = true;
    session.settings.proxy = name;
    session.settings.bypass = toUtf8(proxy.bypass);
    return true;
}

bool setConnectTimeout(HttpSession& session, std::int32_t milliseconds) {
    std::lock_guard<std::mutex> lock(session.mutex);
    session.settings.connectTimeoutMs = milliseconds > 0 ? milliseconds : 0;
    return true;
}

bool setStallTimeout(HttpSession& session, std::int32_t seconds) {
    if (seconds <= 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(session.mutex);
    session.settings.stallSeconds = seconds;
    return true;
}

std::shared_ptr<HttpConnection> connect(std::shared_ptr<HttpSession> session,
                                        const std::wstring& host, std::uint16_t port) {
    if (!session) {
        return nullptr;
    }
    // The client's default port stands behind 0.
    const std::uint16_t effectivePort = port == 0 ? 80 : port;
    return std::make_shared<HttpConnection>(std::move(session), toUtf8(host), effectivePort);
}

int liveSessionCount() {
    return sessionsAlive.load();
}

int liveConnectionCount() {
    return connectionsAlive.load();
}

}  // namespace net
