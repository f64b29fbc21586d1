// One WinHTTP request handle and the waits for what it reports (WinHttpHop of
// net/http_impl_windows.h).
#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include "net/http_impl.h"
#include "net/http_impl_windows.h"
#include "net/proxy.h"
#include "settings/text_codec.h"

namespace net {

namespace {

// The limit of a single wait, so that a bound is looked at even if no report comes.
constexpr DWORD kLongestWaitMs = 1000;
// WinHTTP's own socket time-outs stand behind ours: they only end what ours let run longer.
constexpr std::int32_t kSocketSlackMs = 10000;

// The header block as bytes: WinHTTP hands it over converted with the ANSI code page, which
// turns back into the server's bytes.
std::string headerBytes(const std::wstring& wide) {
    // WideCharToMultiByte treats a length of 0 as an error, so an empty block is answered before
    // the call.
    if (wide.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written; if measuring fails, the result is an empty string.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                            size, nullptr, nullptr);
    }
    return bytes;
}

}  // namespace

bool certificateError(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        // ERROR_WINHTTP_SECURE_CHANNEL_ERROR covers TLS failures in general, so through
        // requestError those too come out as kCertificateRefused.
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return true;
        default:
            return false;
    }
}

std::uint32_t requestError(DWORD error) {
    using namespace http_error;
    // WinHTTP and Winsock codes share one number space, so both forms of a time-out or a reset are
    // folded into a single http_error value here.
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return kRefused;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return kCannotResolve;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return kTimedOut;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return kEmptyReply;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return kReset;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return kOutOfMemory;
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return kAborted;
        default:
            // A code that nothing above stands for goes through unchanged, so the caller still
            // sees the system's own number.
            return certificateError(error) ? kCertificateRefused : error;
    }
}

bool WinHttpHop::fail(DWORD systemError) {
    // The code arrives by value, so GetLastError has been read before close makes calls that could
    // overwrite it. Afterwards the hop has no handle: send, receive, available and read fail with
    // kOutOfOrder until open runs again. The result is false so that callers can return it
    // directly.
    systemError_ = systemError;
    error_ = requestError(systemError);
    close();
    return false;
}

bool WinHttpHop::failWith(std::uint32_t error) {
    // A system error of 0 marks a failure decided here, such as a deadline or an abort, rather
    // than one Windows reported.
    systemError_ = 0;
    error_ = error;
    close();
    return false;
}

void WinHttpHop::close() {
    if (handle_ != nullptr) {
        // WinHTTP reports HANDLE_CLOSING once it is done with the handle; until then the events
        // (and the buffer a read may still fill) stay with the callback.
        WinHttpCloseHandle(handle_);
        handle_ = nullptr;
    }
    // This drops only the hop's own reference; the one in events->self, set by open, keeps the
    // object alive for late reports. The connection and session handles are let go after the
    // request handle that was made from them. Calling close again does nothing.
    events_.reset();
    connect_.reset();
    session_.reset();
}

bool WinHttpHop::open(const Setup& setup) {
    // A hop can be opened again, so whatever the previous request left behind is cleared before
    // anything new can fail.
    close();
    error_ = 0;
    systemError_ = 0;
    status_ = 0;
    rawHeaders_.clear();
    counted_ = 0;
    sendingSeen_ = false;
    const HttpSession::Options& options = *setup.options;
    // The proxy is used only when one is configured, its session exists and the bypass list does
    // not name the host. The choice also decides further down whether proxy credentials are put on
    // the handle.
    viaProxy_ =
        options.hasProxy && options.proxied && !bypassesProxy(setup.host, toUtf8(options.bypass));
    WinHttpHandle session = viaProxy_ ? options.proxied : options.direct;
    if (setup.showRefusedCertificate) {
        // A session of its own, so that nothing it ever connected is near the others' pool.
        session = openWinHttpSession(options.agent, viaProxy_ ? options.proxy : std::wstring(),
                                     viaProxy_ ? options.bypass : std::wstring());
    }
    if (!session) {
        return fail(GetLastError());
    }
    session_ = session;  // held as long as the request: Windows may close children with it
    const std::wstring host = fromUtf8(setup.host);
    connect_ = adoptHandle(WinHttpConnect(raw(session), host.c_str(), setup.port, 0));
    if (!connect_) {
        return fail(GetLastError());
    }
    // The target is encoded already; WinHTTP is to send it as it stands.
    const std::wstring object = fromUtf8(setup.target.empty() ? std::string("/") : setup.target);
    // WINHTTP_FLAG_SECURE is what turns TLS on for the request; port 443 alone would not.
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (setup.tls ? WINHTTP_FLAG_SECURE : 0);
    handle_ = WinHttpOpenRequest(raw(connect_), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (handle_ == nullptr) {
        return fail(GetLastError());
    }
    auto events = std::make_shared<RequestEvents>();
    // WinHTTP hands this plain pointer back to the status callback with each report. It owns
    // nothing, so something else has to keep the object alive.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(events.get());
    if (events->event == nullptr ||
        !WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        return fail(GetLastError());
    }
    // Set only once the context is in place: without the context the closing report could not find
    // the object, and this reference to itself would never be dropped.
    events->self = events;  // let go when WinHTTP closes the handle
    events_ = std::move(events);

    // Redirects are followed by the request itself, within its scheme and server; cookies are
    // neither kept nor sent. Without credentials of its own a request answers no challenge
    // either: WinHTTP would send credentials it kept from an earlier request.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle_, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // Either of the two keeps authentication enabled, although answerProxyChallenge needs both
    // before it answers.
    const bool offersCredentials = setup.credentials.user || setup.credentials.password;
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                     (offersCredentials ? 0 : WINHTTP_DISABLE_AUTHENTICATION);
    WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    // With a total of 60000 ms the socket time-outs become 70000 ms, so the deadlines in await
    // strike first.
    const int socketMs = options.deadlines.totalMs + kSocketSlackMs;
    const int connectMs = options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 60000;
    // The 0 sets no limit on resolving the name. The connect check in await covers that step as
    // well, since it counts from the start of the send.
    WinHttpSetTimeouts(handle_, 0, connectMs, socketMs, socketMs);
    if (setup.showRefusedCertificate) {
        // The connection is made with certificate errors ignored so that the handshake can finish
        // and certificate has something to return. Without keep-alive it is not kept for another
        // request. Unlike the options above, both settings must succeed or the open fails.
        DWORD keepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
        DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                       SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        if (!WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &keepAlive,
                              sizeof keepAlive) ||
            !WinHttpSetOption(handle_, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore)) {
            return fail(GetLastError());
        }
    }
    // Proxy credentials go only to the proxy, and only when it asks for them.
    if (viaProxy_ && setup.credentials.user) {
        // The length is in characters, without the terminator. The cast is there only because
        // WinHttpSetOption takes a pointer to non-const data for options it merely reads.
        WinHttpSetOption(handle_, WINHTTP_OPTION_PROXY_USERNAME,
                         const_cast<wchar_t*>(setup.credentials.user->c_str()),
                         static_cast<DWORD>(setup.credentials.user->size()));
    }
    if (viaProxy_ && setup.credentials.password) {
        WinHttpSetOption(handle_, WINHTTP_OPTION_PROXY_PASSWORD,
                         const_cast<wchar_t*>(setup.credentials.password->c_str()),
                         static_cast<DWORD>(setup.credentials.password->size()));
    }
    return true;
}

WinHttpHop::Outcome WinHttpHop::await(DWORD wanted, HopWaits& waits) {
    RequestDeadlinePolicy& policy = *waits.policy;
    const WinHttpConnection& connection = *waits.connection;
    // Each round takes a finished report first and only then looks at the abort flag, the
    // deadlines and the connect time-out, so a call that has completed is not thrown away. A
    // failure closes the hop and drops events_, which is why those branches return at once.
    for (;;) {
        bool completed = false;
        DWORD completion = 0;
        DWORD value = 0;
        DWORD error = 0;
        std::int64_t sendingAt = 0;
        {
            // The lock ends before any branch can fail, because close may release the object that
            // holds this mutex. Looking for a report and setting `waiting` happen under one lock,
            // so no report can slip in between the two.
            std::lock_guard<std::mutex> lock(events_->mutex);
            sendingAt = events_->sendingAt;
            if (events_->completed) {
                completed = true;
                // Taken once: left set, the same report would answer the next call's wait as well.
                events_->completed = false;
                completion = events_->completion;
                value = events_->value;
                error = events_->error;
            }
            events_->waiting = !completed;
        }
        // A sendingAt of 0 means the request is not on its way yet. The policy gets the moment
        // that was recorded, not the moment this thread woke up, and sendingSeen_ keeps it from
        // being told twice.
        if (!sendingSeen_ && sendingAt != 0) {
            sendingSeen_ = true;
            policy.started(sendingAt);  // the connection is up and the request on its way
        }
        if (completed) {
            if (completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
                fail(error);
                return Outcome::Failed;
            }
            if (completion == wanted) {
                // For the two body calls this is a byte count, which available and read pick up
                // after the wait.
                completedValue_ = value;
                return Outcome::Completed;
            }
            continue;  // a late report of an earlier call
        }
        if (connection.aborted.load()) {
            failWith(http_error::kAborted);
            return Outcome::Failed;
        }
        const std::int64_t now = monotonicMs();
        if (policy.expired(now) != PassedDeadline::None) {
            failWith(http_error::kTimedOut);
            return Outcome::Failed;
        }
        std::int64_t wait = std::min<std::int64_t>(kLongestWaitMs, policy.msUntilNextCheck(now));
        if (!sendingSeen_ && waits.connectTimeoutMs > 0) {
            // Started at 5000 with a limit of 3000, at 7500 there are 500 ms left, which shortens
            // a wait of 1000 to 500. Once the request is seen going out, this limit no longer
            // applies.
            const std::int64_t left = hopStart_ + waits.connectTimeoutMs - now;
            if (left <= 0) {
                failWith(http_error::kTimedOut);
                return Outcome::Failed;
            }
            wait = std::min(wait, left);
        }
        // Either event ends the wait. Which one it was, or whether time ran out, does not matter,
        // because the next round looks at the state itself.
        const HANDLE handles[] = {events_->event, connection.abortEvent};
        // A negative wait cast to DWORD would turn into a huge one, and -1 into INFINITE, so it is
        // held at 0 or more.
        WaitForMultipleObjects(2, handles, FALSE,
                               static_cast<DWORD>(std::max<std::int64_t>(wait, 0)));
    }
}

bool WinHttpHop::send(HopWaits& waits) {
    if (handle_ == nullptr) {
        return failWith(http_error::kOutOfOrder);
    }
    {
        // One handle can be sent more than once, for instance after answerProxyChallenge. A
        // sendingAt left from the earlier send would start the deadlines with an old time. The
        // reset comes before the call, since reports may arrive on another thread as soon as it is
        // made.
        std::lock_guard<std::mutex> lock(events_->mutex);
        events_->sendingAt = 0;
        events_->connectedFresh = false;
        events_->secureFailure = 0;
    }
    sendingSeen_ = false;
    hopStart_ = monotonicMs();
    waits.policy->awaitingConnection();
    // The context passed here takes the place of the one set in open, so it has to be the same
    // pointer.
    if (!WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, reinterpret_cast<DWORD_PTR>(events_.get()))) {
        return fail(GetLastError());
    }
    return await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, waits) == Outcome::Completed;
}

bool WinHttpHop::receive(HopWaits& waits) {
    if (handle_ == nullptr) {
        return failWith(http_error::kOutOfOrder);
    }
    if (!WinHttpReceiveResponse(handle_, nullptr)) {
        return fail(GetLastError());
    }
    if (await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, waits) != Outcome::Completed) {
        return false;
    }
    // The policy is told first, so that the time for headers stops counting before the block is
    // fetched and converted.
    waits.policy->headersArrived(monotonicMs());
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    status_ = static_cast<long>(status);
    DWORD bytes = 0;
    // This call is expected to fail: with no buffer it only reports the size needed, in bytes.
    WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    // For 200 bytes this makes room for 101 characters, 202 bytes. On success `bytes` no longer
    // includes the terminator, so the resize below leaves just the text.
    std::wstring wide(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    if (WinHttpQueryHeaders(handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            wide.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
        wide.resize(bytes / sizeof(wchar_t));
        rawHeaders_ = headerBytes(wide);
    }
    counted_ = 0;
    return true;
}

bool WinHttpHop::available(HopWaits& waits, DWORD& count) {
    count = 0;
    if (handle_ == nullptr) {
        return failWith(http_error::kOutOfOrder);
    }
    if (!WinHttpQueryDataAvailable(handle_, nullptr)) {
        return fail(GetLastError());
    }
    if (await(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, waits) != Outcome::Completed) {
        return false;
    }
    count = completedValue_;
    // What is new of it arrived now; asked again before a read, the same bytes do not count twice.
    const std::int64_t now = monotonicMs();
    // If 500 bytes are reported, then 500 again, then 700, the policy is credited with 500,
    // nothing and 200. counted_ holds what was credited but not yet read.
    if (count > counted_) {
        waits.policy->bodyBytes(now, count - counted_);
        counted_ = count;
    }
    // await hands over a finished report without looking at the deadlines. Without this check a
    // body whose next bytes are always ready in time could run past its limits.
    if (waits.policy->expired(now) != PassedDeadline::None) {
        return failWith(http_error::kTimedOut);
    }
    return true;
}

bool WinHttpHop::read(HopWaits& waits, void* out, DWORD count, DWORD& got) {
    got = 0;
    if (handle_ == nullptr) {
        return failWith(http_error::kOutOfOrder);
    }
    {
        // WinHTTP fills the events' buffer, which outlives a wait that gives up.
        std::lock_guard<std::mutex> lock(events_->mutex);
        // Sized before the call, because the storage must not move while WinHTTP writes into it.
        events_->readBuffer.resize(count);
    }
    if (!WinHttpReadData(handle_, events_->readBuffer.data(), count, nullptr)) {
        return fail(GetLastError());
    }
    if (await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, waits) != Outcome::Completed) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(events_->mutex);
        // The copy is limited to what the caller's buffer holds, whatever count the report
        // carries.
        got = std::min<DWORD>(completedValue_, count);
        std::memcpy(out, events_->readBuffer.data(), got);
    }
    const std::int64_t now = monotonicMs();
    // Bytes beyond those available has already credited are new. With 300 counted, a read of 800
    // credits 500 more and leaves 0; with 500 counted, a read of 200 credits nothing and leaves
    // 300.
    if (got > counted_) {
        waits.policy->bodyBytes(now, got - counted_);
    }
    counted_ = got >= counted_ ? 0 : counted_ - got;
    if (waits.policy->expired(now) != PassedDeadline::None) {
        return failWith(http_error::kTimedOut);
    }
    return true;
}

bool WinHttpHop::answerProxyChallenge(const ProxyCredentials& credentials) {
    // Nothing is sent here: true means the credentials are on the handle and the request has to be
    // sent again. False leaves the handle open and the recorded error as it was.
    if (handle_ == nullptr || !credentials.user || !credentials.password) {
        return false;
    }
    DWORD schemes = 0;
    DWORD first = 0;
    DWORD target = 0;
    // The schemes are known only once a response has asked for credentials. The target check keeps
    // the proxy's user name and password from answering a challenge that came from the server.
    if (!WinHttpQueryAuthSchemes(handle_, &schemes, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
        return false;
    }
    // The strongest the proxy offers that goes with a user name and a password.
    const DWORD order[] = {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                           WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC};
    // An offer of Basic and Digest picks Digest. Only that first match is tried; if it cannot be
    // set, no weaker scheme takes its place.
    for (const DWORD scheme : order) {
        if ((schemes & scheme) != 0) {
            return WinHttpSetCredentials(handle_, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                         credentials.user->c_str(), credentials.password->c_str(),
                                         nullptr) != FALSE;
        }
    }
    return false;
}

PCCERT_CONTEXT WinHttpHop::certificate() const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    // The context returned belongs to the caller, who releases it with CertFreeCertificateContext.
    // Null stands for a closed hop or a request that has no certificate to give.
    if (!WinHttpQueryOption(handle_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) {
        return nullptr;
    }
    return certificate;
}

bool WinHttpHop::reusedConnection() const {
    if (!events_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(events_->mutex);
    // True when the request went out and no new connection was noted since send cleared both
    // marks. Before a send, and after the hop is closed, the answer is false.
    return events_->sendingAt != 0 && !events_->connectedFresh;
}

}  // namespace net
