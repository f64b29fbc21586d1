// HTTP client operations: session, connection, request; over libcurl on Linux
// (net/http*_linux.cpp), over WinHTTP on Windows (net/http*_windows.cpp). The system proxy is
// in net/proxy.h, the request-target encoding in net/request_target.h and the body-reading
// loop in net/response_body.h.
//
// Handles are shared: a connection holds its session and a request holds its connection,
// so a handle withdrawn from the application object is closed only when the last request
// using it has been closed. No request ever runs on a closed handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/proxy.h"
#include "net/request_deadlines.h"
#include "net/tls_trust.h"

namespace net {

class HttpSession;
class HttpConnection;
class HttpRequest;

// Opens a session with the given user agent and no proxy. Null on failure.
std::shared_ptr<HttpSession> openSession(const std::wstring& agent);
// Installs a named proxy with its bypass list on the session; later requests use it, except
// those to a host the bypass list names (bypassesProxy).
bool setSessionProxy(HttpSession& session, const ProxyConfig& proxy);
// Connect time-out in milliseconds; connecting gives up after it. 0 or less keeps the
// library's default.
bool setConnectTimeout(HttpSession& session, std::int32_t milliseconds);
// The bounds on later requests once their connection is up (RequestDeadlines: the headers
// within 10 s, the body at least 1 KiB/s over any 10 s, the whole request within 60 s unless
// changed); a request past one fails with 28. False, and nothing changed, for a time of 0 or
// less or a negative byte count.
bool setRequestDeadlines(HttpSession& session, const RequestDeadlines& deadlines);

// Connection to host and port; nothing is sent yet. Holds its session. Null on failure
// (a null session gives a null connection). A host that begins with "https://" (any letter
// case) is the host after it, spoken to over TLS; anything else is plain HTTP. Port 0 stands
// for the scheme's default port, 80 or 443.
//
// Linux: over TLS the server's certificate is verified against the system's CA store (or the
// file and folder SSL_CERT_FILE and SSL_CERT_DIR name), with the host name or address, unless
// a key is pinned for the connection: then exactly that key is accepted and nothing else. A
// certificate refused in the handshake ends the request before any of it is sent.
// Windows: a request goes only to a server whose certificate WinHTTP verified against the
// system's CAs, and before the first request of a connection a probe that carries nothing of
// the caller's ("GET /") reads the server's key, which must be the pinned one: no pin, or
// another key, refuses the connection (TlsRefusalKind::NewKey, KeyChanged), and so does a
// certificate no CA vouches for, whatever its key (CaRequired; it is fetched to be shown by a
// probe whose connection is never used again). Every request's own connection must show the
// accepted key as well.
// Requests on one connection may run on several threads at once; each request itself is
// used by one thread at a time.
std::shared_ptr<HttpConnection> connect(std::shared_ptr<HttpSession> session,
                                        const std::wstring& host, std::uint16_t port);

bool usesTls(const HttpConnection& connection);
// host:port as the known-servers file names the connection's server.
std::string connectionServerKey(const HttpConnection& connection);
// Accept exactly the key of this sha256// pin on the connection's later handshakes.
void setPinnedKey(HttpConnection& connection, const std::string& pin);
// The last refusal of a certificate on this connection, if any. On Windows a refused
// connection stays refused: its later requests fail at once with the same error.
std::optional<TlsRefusal> lastTlsRefusal(HttpConnection& connection);
// Ends every request on the connection, now and from now on: a request running on any thread
// (connecting, waiting for headers, in the body) fails its call in progress or its next one
// with kRequestAborted, and so does every request opened on the connection later. Their
// sockets are not kept. Safe from any thread, beside requests running on others; it never
// waits for them.
void abortRequests(HttpConnection& connection);
// The error of a request that abortRequests ended (libcurl's "aborted by callback").
inline constexpr std::uint32_t kRequestAborted = 42;

// Header query results.
enum class HeaderQuery {
    Absent,          // no such header
    LengthReported,  // asked without a buffer: the header exists, its value length is given
    Read,            // the value was read into the buffer
    Failed,          // any other failure (no response, bad handle, buffer too small)
};

class HttpRequest {
  public:
    virtual ~HttpRequest() = default;
    // Proxy credentials offered if the proxy asks.
    virtual bool setProxyUsername(const std::wstring& user) = 0;
    virtual bool setProxyPassword(const std::wstring& password) = 0;
    // Sends the request (no extra headers, no body). True when sent.
    virtual bool send() = 0;
    // Waits for the response headers. True when a response arrived; the status is not judged.
    virtual bool receiveResponse() = 0;
    // Custom response header by name, compared without regard to case; the first one of
    // that name in the final response. Its value is read as ISO 8859-1, surrounding white
    // space removed. With `buffer` null: Absent, or LengthReported with `lengthBytes` set to
    // the room the value needs, counted as 16-bit characters with a terminator:
    // (characters + 1) * 2. With a buffer and that `lengthBytes` (or more): Read, the value
    // in `*buffer` and `lengthBytes` set to characters * 2. Fewer bytes: Failed.
    virtual HeaderQuery queryHeader(const std::wstring& name, std::wstring* buffer,
                                    std::size_t& lengthBytes) = 0;
    // Bytes readable now without blocking for long; 0 at the end of the body.
    virtual bool queryDataAvailable(std::uint32_t& available) = 0;
    virtual bool readData(void* buffer, std::uint32_t count, std::uint32_t& read) = 0;
    // The error code of the last failed call on this request, in libcurl's numbers on both
    // systems (7 refused, 18 body cut short, 28 the connect time-out or a bound of
    // RequestDeadlines passed, 42 abortRequests, 47 too many redirects, 1 a redirect to
    // another scheme, 52 no answer at all, 56 reset, 60 certificate not trusted, 90 not the
    // pinned key...), or 43 for a call out of order (reading before a response arrived). A
    // WinHTTP failure none of these stands for keeps WinHTTP's own code (12xxx).
    virtual std::uint32_t lastError() const = 0;
    // Status code of the response, for tests and diagnostics only.
    virtual long statusCode() const = 0;
};

// Opens a GET request for `target` on the connection. The target is sent as built, on the
// connection's host and port; control characters, spaces and non-ASCII characters are
// percent-encoded (UTF-8, encodeRequestTarget) so that it can never split the request line.
// An empty target is sent as "/"; on Windows, as WinHTTP sends every object name, so is a
// "/" in front of any target that does not begin with one. Through a proxy it goes as
// "http://host:port" followed by the target; over TLS the proxy is asked for a tunnel (CONNECT) and
// the target goes inside it as it is. Redirects (301, 302, 303, 307, 308) are followed within the
// connection's scheme (over TLS only to the same host and port), at most 10 of them. Null when the
// connection is null or the request cannot be made. Closing = destroying.
std::unique_ptr<HttpRequest> openRequest(std::shared_ptr<HttpConnection> connection,
                                         const std::wstring& target);

// Test seam: how many live sessions and connections exist (closed handles are gone).
int liveSessionCount();
int liveConnectionCount();
// Test seam, process-wide: on Linux the TLS handshakes whose certificate check ran; on Windows
// the probes that read a server's key.
long tlsHandshakes();

}  // namespace net
