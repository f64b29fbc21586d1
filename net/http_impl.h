// What the two HTTP clients behind net/http.h share (private to net/http*): the error codes a
// request reports, the checks made before a connection or a redirect is used, and the response
// headers as the header query reads them. The libcurl client is in http*_linux.cpp, the WinHTTP
// one in http*_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"
#include "net/redirect_location.h"
#include "net/request_deadlines.h"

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

}  // namespace net
