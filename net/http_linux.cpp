// Sessions and connections over libcurl.
//
// A connection keeps a small pool of transfer slots, each a multi handle with one easy
// handle. The multi handle owns the kept-alive TCP connection, so a slot that goes back to
// the pool after a complete response is reused by the next request on the same socket; two
// requests at once on two threads simply use two slots. The requests themselves are in
// net/http_request_linux.cpp.
#include "net/http.h"

#include <curl/curl.h>

#include <utility>
#include <vector>

#include "net/ascii_text.h"
#include "net/http_impl.h"
#include "net/http_impl_linux.h"
#include "net/http_tls_linux.h"
#include "net/server_host.h"
#include "settings/text_codec.h"

namespace net {

namespace {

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

CurlConnection::~CurlConnection() {
    idle.clear();
}

std::unique_ptr<TransferSlot> CurlConnection::takeSlot() {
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

void CurlConnection::giveBack(std::unique_ptr<TransferSlot> slot) {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() < kIdleSlots && !aborted.load()) {
        idle.push_back(std::move(slot));
    }
    // Otherwise the slot and its socket go when the caller's argument does, after the lock.
}

bool CurlConnection::enlist(TransferSlot& slot) {
    std::lock_guard<std::mutex> lock(mutex);
    if (aborted.load()) {
        return false;
    }
    running.push_back(&slot);
    return true;
}

void CurlConnection::delist(TransferSlot& slot) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase(running, &slot);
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
    return session.setConnectTimeout(milliseconds);
}

bool setRequestDeadlines(HttpSession& session, const RequestDeadlines& deadlines) {
    return session.setDeadlines(deadlines);
}

std::shared_ptr<HttpConnection> newConnection(std::shared_ptr<HttpSession> session,
                                              ConnectionTarget target) {
    return std::make_shared<CurlConnection>(std::move(session), std::move(target));
}

void setPinnedKey(HttpConnection& connection, const std::string& pin) {
    std::lock_guard<std::mutex> lock(connection.mutex);
    connection.pinnedKey = pin;
}

void abortRequests(HttpConnection& base) {
    auto& connection = static_cast<CurlConnection&>(base);
    std::vector<std::unique_ptr<TransferSlot>> idle;  // closed after the lock is let go
    std::lock_guard<std::mutex> lock(connection.mutex);
    connection.aborted.store(true);
    // A listed slot stays alive until its request delists it under this lock, so waking its
    // multi handle here is safe while the request polls it on its own thread.
    for (TransferSlot* slot : connection.running) {
        curl_multi_wakeup(slot->multi);
    }
    idle.swap(connection.idle);
}

long tlsHandshakes() {
    return tlsHandshakeCount();
}

}  // namespace net
