// Sessions and connections over WinHTTP, and the status callback every request handle reports
// to (net/http_impl_windows.h). The requests themselves are in net/http_request_windows.cpp.
//
// A session holds two WinHTTP sessions: one without a proxy and, once the user's proxy is
// installed, one opened with it as a named proxy (Wine ignores WINHTTP_OPTION_PROXY set on a
// session afterwards). Which of the two a request goes through, the bypass rules of
// net/proxy.h decide, as on Linux; WinHTTP is given the bypass list as well.
#include "net/http.h"

#include <chrono>
#include <utility>

#include "net/http_impl.h"
#include "net/http_impl_windows.h"
#include "net/server_host.h"

namespace net {

namespace {

std::atomic<long> probes{0};

std::wstring trimmed(const std::wstring& text) {
    const auto space = [](wchar_t c) {
        return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && space(text[begin])) {
        ++begin;
    }
    while (end > begin && space(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A single proxy for every scheme as WinHTTP takes it: "host:port". The user's settings, and the
// environment's form, may put "http://" in front and "/" after it; the per-scheme form
// ("http=host:port;https=...") is WinHTTP's own and stays as it is.
std::wstring proxyName(std::wstring name) {
    if (name.find(L'=') != std::wstring::npos) {
        return name;
    }
    if (name.size() > 7 && _wcsnicmp(name.c_str(), L"http://", 7) == 0) {
        name.erase(0, 7);
    }
    while (!name.empty() && name.back() == L'/') {
        name.pop_back();
    }
    return name;
}

}  // namespace

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WinHttpHandle adoptHandle(HINTERNET handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    return WinHttpHandle(handle, [](void* h) { WinHttpCloseHandle(static_cast<HINTERNET>(h)); });
}

WinHttpHandle openWinHttpSession(const std::wstring& agent, const std::wstring& proxy,
                                 const std::wstring& bypass) {
    HINTERNET handle =
        proxy.empty()
            ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
            : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                          bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(),
                          WINHTTP_FLAG_ASYNC);
    WinHttpHandle session = adoptHandle(handle);
    if (session &&
        WinHttpSetStatusCallback(handle, &winHttpCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return nullptr;
    }
    return session;
}

void CALLBACK winHttpCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
    auto* events = reinterpret_cast<RequestEvents*>(context);
    if (events == nullptr) {
        return;  // a session or connection handle, or a request before its context was set
    }
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // Nothing more comes for this handle: the callback's hold ends (after the lock).
        std::shared_ptr<RequestEvents> last;
        std::lock_guard<std::mutex> lock(events->mutex);
        last.swap(events->self);
        SetEvent(events->event);
        return;
    }
    std::lock_guard<std::mutex> lock(events->mutex);
    bool completion = true;  // the end of the call the request waits for
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            events->connectedFresh = true;
            return;
        case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
            if (events->sendingAt == 0) {
                events->sendingAt = monotonicMs();
            }
            completion = false;
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) {
                events->secureFailure = *static_cast<const DWORD*>(info);
            }
            return;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            events->value = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            events->value = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            events->error =
                info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
            break;
        default:
            return;
    }
    if (completion) {
        events->completed = true;
        events->completion = status;
    }
    // A call that completed inside itself (Wine's reads of bytes it holds already) is found by
    // the request's thread before it waits: signalling it anyway would cost a round trip through
    // the Wine server, and another when the stale signal ends the next wait at once.
    if (events->waiting) {
        SetEvent(events->event);
    }
}

RequestEvents::RequestEvents() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

RequestEvents::~RequestEvents() {
    if (event != nullptr) {
        CloseHandle(event);
    }
}

HttpSession::HttpSession(std::wstring agent, WinHttpHandle direct) {
    settings.agent = std::move(agent);
    settings.direct = std::move(direct);
}

WinHttpConnection::WinHttpConnection(std::shared_ptr<HttpSession> sessionArg,
                                     ConnectionTarget target)
    : HttpConnection(std::move(sessionArg), std::move(target)),
      abortEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WinHttpConnection::~WinHttpConnection() {
    if (abortEvent != nullptr) {
        CloseHandle(abortEvent);
    }
}

std::shared_ptr<HttpSession> openSession(const std::wstring& agent) {
    WinHttpHandle direct = openWinHttpSession(agent, L"", L"");
    if (!direct) {
        return nullptr;
    }
    return std::make_shared<HttpSession>(agent, std::move(direct));
}

bool setSessionProxy(HttpSession& session, const ProxyConfig& proxy) {
    const std::wstring name = proxyName(trimmed(proxy.proxy));
    if (name.empty()) {
        return false;
    }
    const std::wstring agent = session.options().agent;
    WinHttpHandle proxied = openWinHttpSession(agent, name, proxy.bypass);
    if (!proxied) {
        return false;
    }
    std::lock_guard<std::mutex> lock(session.mutex);
    session.settings.hasProxy = true;
    session.settings.proxy = name;
    session.settings.bypass = proxy.bypass;
    session.settings.proxied = std::move(proxied);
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
    return std::make_shared<WinHttpConnection>(std::move(session), std::move(target));
}

void setPinnedKey(HttpConnection& base, const std::string& pin) {
    auto& connection = static_cast<WinHttpConnection&>(base);
    std::lock_guard<std::mutex> lock(connection.mutex);
    if (pin != connection.pinnedKey) {
        connection.pinnedKey = pin;
        // Looked at again, against the new pin, before the next request.
        connection.keyCheck = KeyCheck::Unchecked;
        connection.refusal.reset();
    }
}

void abortRequests(HttpConnection& base) {
    auto& connection = static_cast<WinHttpConnection&>(base);
    connection.aborted.store(true);
    SetEvent(connection.abortEvent);
}

void countProbe() {
    ++probes;
}

long tlsHandshakes() {
    return probes.load();
}

}  // namespace net
