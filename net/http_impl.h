// What the two HTTP clients behind net/http.h share (private to net/http*): the error codes a
// request reports, the checks made before a connection or a redirect is used, and the response
// headers as the header query reads them. The libcurl client is in http*_linux.cpp, the WinHTTP
// one in http*_windows.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"
#include "net/redirect_location.h"
#include "net/request_deadlines.h"
#include "net/request_target.h"
#include "net/tls_trust.h"

namespace net {

// HttpRequest::lastError: libcurl's numbers, so that both clients tell the same failure alike.
// An error that none of these stands for keeps the system's own code (WinHTTP's 12xxx, a
// socket's 100xx), which never meets one of these.
namespace http_error {
inline constexpr std::uint32_t kUnsupportedScheme = 1;  // a redirect to another scheme or server
inline constexpr std::uint32_t kMalformedHost = 3;      // a host that would rewrite the URL
inline constexpr std::uint32_t kCannotResolve = 6;
inline constexpr std::uint32_t kRefused = 7;  // nobody listens, or the host cannot be reached
inline constexpr std::uint32_t kWeirdReply = 8;
inline constexpr std::uint32_t kBodyCutShort = 18;
inline constexpr std::uint32_t kOutOfMemory = 27;
inline constexpr std::uint32_t kTimedOut = 28;  // the connect time-out, or a RequestDeadlines bound
inline constexpr std::uint32_t kTlsHandshake = 35;
inline constexpr std::uint32_t kAborted = kRequestAborted;
inline constexpr std::uint32_t kOutOfOrder = 43;  // a call the request's state does not allow
inline constexpr std::uint32_t kTooManyRedirects = 47;
inline constexpr std::uint32_t kEmptyReply = 52;
inline constexpr std::uint32_t kSendFailed = 55;
inline constexpr std::uint32_t kReset = 56;
inline constexpr std::uint32_t kCertificateRefused = 60;
inline constexpr std::uint32_t kKeyNotPinned = 90;  // the server showed another key than the pin
}  // namespace http_error

// At most this many redirects are followed for one request.
inline constexpr int kMaxRedirects = 10;

// Live handles, for liveSessionCount and liveConnectionCount.
void countSession(int change);
void countConnection(int change);

// False for a time of 0 or less or a negative byte count (setRequestDeadlines).
bool deadlinesValid(const RequestDeadlines& deadlines);

// What connect() makes of its host setting and port: "https://" in front (any letter case)
// means TLS; port 0 stands for the scheme's default port.
struct ConnectionTarget {
    std::string host;  // UTF-8, without the scheme
    std::uint16_t port = 0;
    bool tls = false;
};
ConnectionTarget connectionTarget(const std::wstring& host, std::uint16_t port);

// The settings of a session that both clients keep, in the text their library takes (UTF-8 for
// libcurl, UTF-16 for WinHTTP); a client's own Options adds what else its requests need.
template <class Text>
struct SessionSettings {
    Text agent;
    bool hasProxy = false;
    Text proxy;
    Text bypass;
    std::int32_t connectTimeoutMs = 0;  // 0: the library's default
    RequestDeadlines deadlines;
};

// A session of either client: its settings under a lock, copied once per request.
template <class Options>
class SessionState {
  public:
    SessionState() { countSession(1); }
    ~SessionState() { countSession(-1); }
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    Options options() const {
        std::lock_guard<std::mutex> lock(mutex);
        return settings;
    }
    // setConnectTimeout and setRequestDeadlines of net/http.h.
    bool setConnectTimeout(std::int32_t milliseconds) {
        std::lock_guard<std::mutex> lock(mutex);
        settings.connectTimeoutMs = milliseconds > 0 ? milliseconds : 0;
        return true;
    }
    bool setDeadlines(const RequestDeadlines& deadlines) {
        if (!deadlinesValid(deadlines)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        settings.deadlines = deadlines;
        return true;
    }

    mutable std::mutex mutex;
    Options settings;  // guarded by mutex
};

// What a connection of either client keeps: its session and server, the key pinned for it, the
// last certificate refused on it, and whether its requests are aborted. Each client's connection
// (CurlConnection, WinHttpConnection) adds its own to it; every HttpConnection is one of those,
// made by newConnection.
class HttpConnection {
  public:
    HttpConnection(std::shared_ptr<HttpSession> sessionArg, ConnectionTarget target);
    virtual ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    const std::shared_ptr<HttpSession> session;
    const std::string host;  // UTF-8
    const std::uint16_t port;
    const bool tls;
    std::mutex mutex;
    std::string pinnedKey;              // guarded by mutex
    std::optional<TlsRefusal> refusal;  // guarded by mutex; the last certificate refused
    // Set once by abortRequests; a running request looks at it whenever its wait ends.
    std::atomic<bool> aborted{false};
};

// The client's own connection to `target` (net/http_linux.cpp, net/http_windows.cpp).
std::shared_ptr<HttpConnection> newConnection(std::shared_ptr<HttpSession> session,
                                              ConnectionTarget target);

inline bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a redirect from `scheme` (https when `tls`) on host:port may be followed to `next`:
// 0 when it may, else the error the request fails with. It stays within the scheme, and over
// TLS on the server the user's trust was given for.
std::uint32_t redirectRefusal(bool tls, const std::string& host, std::uint16_t port,
                              const RedirectDestination& next);

// The header fields of one response as HttpRequest::queryHeader reads them: names compared
// without regard to ASCII case, values as ISO 8859-1 with surrounding white space removed, the
// first field of a name counting, a folded line joined to the field before it.
class ResponseHeaders {
  public:
    void clear() { fields_.clear(); }
    bool empty() const { return fields_.empty(); }
    // One line of the header section, without its line end: a field, or the continuation of the
    // one before. A line that is neither is left out.
    void addLine(std::string_view line);
    // Every field line of a header block ("Name: value" lines after the status line, each ended
    // by CR LF or LF); the status line and the blank line that ends the block are left out.
    void addBlock(std::string_view block);
    // The value of the first field of that name (lower case); empty when there is none.
    std::string value(const std::string& lowerName) const;
    HeaderQuery query(const std::wstring& name, std::wstring* buffer,
                      std::size_t& lengthBytes) const;

  private:
    std::vector<std::pair<std::string, std::string>> fields_;  // names in lower case
};

// What a request of either client keeps and does alike: the server and target of its current
// hop, the response's header fields as queryHeader reads them, its state and its last error.
class RequestCore : public HttpRequest {
  public:
    HeaderQuery queryHeader(const std::wstring& name, std::wstring* buffer,
                            std::size_t& lengthBytes) override;
    std::uint32_t lastError() const override { return error; }

  protected:
    enum class State { Created, Sent, Received, Failed };

    RequestCore(std::string hostArg, std::uint16_t portArg, std::string targetArg)
        : host(std::move(hostArg)), port(portArg), target(std::move(targetArg)) {}

    bool fail(std::uint32_t code) {
        error = code;
        return false;
    }

    std::string host;  // UTF-8
    std::uint16_t port;
    std::string target;  // encoded for the wire
    ResponseHeaders headers;
    State state = State::Created;
    std::uint32_t error = 0;
};

// openRequest() of net/http.h, for either client's request (a RequestCore made from its
// connection and the encoded target).
template <class Request>
std::unique_ptr<HttpRequest> openRequestOn(std::shared_ptr<HttpConnection> connection,
                                           const std::wstring& target) {
    if (!connection) {
        return nullptr;
    }
    return std::make_unique<Request>(std::move(connection), encodeRequestTarget(target));
}

}  // namespace net
