// What net/http_windows.cpp and net/http_request_windows.cpp share behind net/http.h: the
// session with its WinHTTP session handles, the connection with the state of its server's key,
// and the events one WinHTTP request handle reports.
//
// Every WinHTTP handle is asynchronous: a call only starts the work and its end is reported to
// the status callback, on a thread of WinHTTP's own or inside the call. The thread of the
// request waits for that report, and gives up when a bound of its RequestDeadlines passes or the
// connection's requests are aborted; a blocked socket operation of WinHTTP's own cannot be cut
// short from outside (closing the handle does not end it under Wine), a wait of ours can.
#pragma once

#include <windows.h>
// After windows.h, whose types they use.
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/http_impl.h"
#include "net/request_deadlines.h"
#include "net/tls_trust.h"

namespace net {

// A WinHTTP handle, closed when its last holder lets go; null for a failed open.
using WinHttpHandle = std::shared_ptr<void>;
WinHttpHandle adoptHandle(HINTERNET handle);
inline HINTERNET raw(const WinHttpHandle& handle) {
    return static_cast<HINTERNET>(handle.get());
}

// Opens an asynchronous WinHTTP session with the status callback of net/http_request_windows.cpp:
// without a proxy when `proxy` is empty, else through that named proxy with its bypass list.
WinHttpHandle openWinHttpSession(const std::wstring& agent, const std::wstring& proxy,
                                 const std::wstring& bypass);

// What a request needs of its session besides the settings both clients keep: the WinHTTP
// sessions it goes through.
struct WinHttpSessionOptions : SessionSettings<std::wstring> {
    WinHttpHandle direct;
    WinHttpHandle proxied;  // null without a proxy
};

// Agent and proxy in UTF-16, as WinHTTP takes them.
class HttpSession : public SessionState<WinHttpSessionOptions> {
  public:
    using Options = WinHttpSessionOptions;
    HttpSession(std::wstring agent, WinHttpHandle direct);
};

// Where the probe of a connection left its server's key.
enum class KeyCheck {
    Unchecked,  // no probe has read it yet (or the last one could not)
    Accepted,   // the key is the pinned one, on a certificate WinHTTP verified
    Refused,    // `refusal` says why; no request goes to this server on this connection
};

// A connection with the state of its server's key and the event that aborts its requests.
class WinHttpConnection : public HttpConnection {
  public:
    WinHttpConnection(std::shared_ptr<HttpSession> sessionArg, ConnectionTarget target);
    ~WinHttpConnection() override;

    KeyCheck keyCheck = KeyCheck::Unchecked;  // guarded by mutex
    std::uint32_t refusedWith = 0;            // guarded by mutex: the error of a refused key
    // Held while a probe reads the server's key, so that one probe serves every request that
    // waits for it.
    std::mutex probeMutex;

    // Set by abortRequests with `aborted` (manual reset); every wait of a request on the
    // connection waits for it besides its own event.
    HANDLE abortEvent = nullptr;
};

// What the status callback hands the thread of one WinHTTP request handle. It lives until
// WinHTTP says the handle is closing, which may be long after the request object gave up on it,
// so nothing WinHTTP still writes (the read buffer) belongs to the caller.
struct RequestEvents {
    RequestEvents();
    ~RequestEvents();
    RequestEvents(const RequestEvents&) = delete;
    RequestEvents& operator=(const RequestEvents&) = delete;

    HANDLE event = nullptr;  // auto reset: something below changed, while `waiting`

    std::mutex mutex;
    // The call that completed, and what it gave; guarded by mutex.
    bool completed = false;
    DWORD completion = 0;     // WINHTTP_CALLBACK_STATUS_* of the completion, or REQUEST_ERROR
    DWORD value = 0;          // the count of DATA_AVAILABLE or READ_COMPLETE
    DWORD error = 0;          // of REQUEST_ERROR
    DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of SECURE_FAILURE
    // When the request went on a connection that was up (monotonic ms; 0 until then), and
    // whether WinHTTP made a new one for it.
    std::int64_t sendingAt = 0;
    bool connectedFresh = false;
    // The request's thread may be waiting for `event`; guarded by mutex. Set by the wait before
    // it lets the lock go, so that a report after that point signals it.
    bool waiting = false;

    std::vector<char> readBuffer;  // WinHttpReadData writes here

    // The callback's own hold on this object, let go at HANDLE_CLOSING.
    std::shared_ptr<RequestEvents> self;
};

// The status callback of every session.
void CALLBACK winHttpCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length);

// Monotonic milliseconds.
std::int64_t monotonicMs();

// The error of HttpRequest::lastError for an error of WinHTTP or of its sockets.
std::uint32_t requestError(DWORD systemError);
// Whether WinHTTP failed that way because it did not accept the server's certificate.
bool certificateError(DWORD systemError);

// What ends a request's wait besides what it waits for: its bounds, and its connection's
// requests being aborted.
struct HopWaits {
    RequestDeadlinePolicy* policy = nullptr;
    const WinHttpConnection* connection = nullptr;
    std::int32_t connectTimeoutMs = 0;  // 0: WinHTTP's own
};

// Proxy credentials a request offers, when the proxy asks.
struct ProxyCredentials {
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;
};

// One WinHTTP request handle: one hop of a request (net/http_hop_windows.cpp). Each call starts
// WinHTTP's work and waits for its end; a wait that a bound or an abort ends closes the handle,
// and the hop fails with 28 or kRequestAborted.
class WinHttpHop {
  public:
    struct Setup {
        const HttpSession::Options* options = nullptr;
        std::string host;  // UTF-8
        std::uint16_t port = 0;
        bool tls = false;
        std::string target;  // encoded for the wire
        ProxyCredentials credentials;
        // Only for the probe that fetches a refused certificate to show it: the errors of an
        // unknown CA, another name and the dates are not held against the server, and the
        // connection is never kept for another request.
        bool showRefusedCertificate = false;
    };

    WinHttpHop() = default;
    ~WinHttpHop() { close(); }
    WinHttpHop(const WinHttpHop&) = delete;
    WinHttpHop& operator=(const WinHttpHop&) = delete;

    // Opens the handle through the session the proxy rules choose for the host.
    bool open(const Setup& setup);
    // Sends the request (again, after credentials were set) and waits until WinHTTP says so.
    bool send(HopWaits& waits);
    // Waits for the response headers; then the status code and the header fields are read.
    bool receive(HopWaits& waits);
    // Bytes readable now (0 at the end of the body).
    bool available(HopWaits& waits, DWORD& count);
    // Reads up to `count` bytes into `out`.
    bool read(HopWaits& waits, void* out, DWORD count, DWORD& got);
    // Sets the offered credentials for the scheme a proxy's 407 asks for, so that send() answers
    // it; false when none are offered or the proxy asks for a scheme they do not fit.
    bool answerProxyChallenge(const ProxyCredentials& credentials);
    // The server's certificate, to be freed with CertFreeCertificateContext; null without one.
    PCCERT_CONTEXT certificate() const;
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    bool viaProxy() const { return viaProxy_; }
    // WinHTTP used a connection it had kept from an earlier request.
    bool reusedConnection() const;
    long status() const { return status_; }
    // The response's header block, as the server sent its bytes (ISO 8859-1 or whatever they are).
    const std::string& rawHeaders() const { return rawHeaders_; }
    std::uint32_t error() const { return error_; }
    DWORD systemError() const { return systemError_; }

  private:
    enum class Outcome { Completed, Failed };
    // Waits for the completion `wanted`; anything else fails the hop.
    Outcome await(DWORD wanted, HopWaits& waits);
    bool fail(DWORD systemError);
    bool failWith(std::uint32_t error);

    WinHttpHandle session_;
    WinHttpHandle connect_;
    HINTERNET handle_ = nullptr;
    std::shared_ptr<RequestEvents> events_;
    bool viaProxy_ = false;
    bool sendingSeen_ = false;
    std::int64_t hopStart_ = 0;
    DWORD counted_ = 0;         // bytes reported available and counted as arrived, not yet read
    DWORD completedValue_ = 0;  // the count the last completion gave
    long status_ = 0;
    std::string rawHeaders_;
    std::uint32_t error_ = 0;
    DWORD systemError_ = 0;
};

// Before the first request of a TLS connection: a probe that carries no secret reads the
// server's key on a certificate WinHTTP verified, and compares it with the pinned one
// (net/http_key_check_windows.cpp). 0 when requests may go, with the key they must all show in
// `acceptedPin`; else the error the request fails with, and the refusal is on the connection.
std::uint32_t checkServerKey(WinHttpConnection& connection, const HttpSession::Options& options,
                             const ProxyCredentials& credentials, std::string& acceptedPin);
// A request's own connection showed another key than the accepted one: refused from now on.
void refuseChangedKey(WinHttpConnection& connection, PCCERT_CONTEXT certificate,
                      const std::string& acceptedPin);

// Counts a probe, for tlsHandshakes().
void countProbe();

}  // namespace net
