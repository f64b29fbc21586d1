// What the HTTP clients share (net/http_impl.h).
#include "net/http_impl.h"

#include <atomic>
#include <utility>

#include "net/ascii_text.h"
#include "net/server_host.h"
#include "settings/text_codec.h"

namespace net {

namespace {

// Raised and lowered only through countSession and countConnection. Atomic, because the last
// holder of a handle may let go of it on any thread while another thread opens one.
std::atomic<int> sessionsAlive{0};
std::atomic<int> connectionsAlive{0};

}  // namespace

void countSession(int change) {
    sessionsAlive += change;
}

void countConnection(int change) {
    connectionsAlive += change;
}

int liveSessionCount() {
    return sessionsAlive.load();
}

int liveConnectionCount() {
    return connectionsAlive.load();
}

HttpConnection::HttpConnection(std::shared_ptr<HttpSession> sessionArg, ConnectionTarget target)
    : session(std::move(sessionArg)),
      host(std::move(target.host)),
      port(target.port),
      tls(target.tls) {
    // The destructor takes this one back, so the count returns to 0 once the last connection is
    // gone.
    countConnection(1);
}

HttpConnection::~HttpConnection() {
    countConnection(-1);
}

std::shared_ptr<HttpConnection> connect(std::shared_ptr<HttpSession> session,
                                        const std::wstring& host, std::uint16_t port) {
    if (!session) {
        return nullptr;
    }
    // The host may still carry its scheme here; connectionTarget splits that off and settles the
    // port before the platform's newConnection sees either.
    return newConnection(std::move(session), connectionTarget(host, port));
}

bool usesTls(const HttpConnection& connection) {
    return connection.tls;
}

std::string connectionServerKey(const HttpConnection& connection) {
    return serverKey(connection.host, connection.port);
}

std::optional<TlsRefusal> lastTlsRefusal(HttpConnection& connection) {
    // The copy is made while the mutex is held, so the caller's value cannot change under it when
    // a request on another thread records a refusal.
    std::lock_guard<std::mutex> lock(connection.mutex);
    return connection.refusal;
}

bool deadlinesValid(const RequestDeadlines& deadlines) {
    return deadlines.headersMs > 0 && deadlines.windowMs > 0 && deadlines.totalMs > 0 &&
           deadlines.minWindowBytes >= 0;
}

ConnectionTarget connectionTarget(const std::wstring& host, std::uint16_t port) {
    ServerHost server = splitServerHost(host);
    ConnectionTarget target;
    target.tls = server.tls;
    target.host = std::move(server.host);
    // A port given by the caller wins over the scheme: an https host with 8443 keeps 8443, with 0
    // it gets 443, and a plain host with 0 gets 80.
    target.port = port != 0 ? port : server.tls ? 443 : 80;
    return target;
}

std::uint32_t redirectRefusal(bool tls, const std::string& host, std::uint16_t port,
                              const RedirectDestination& next) {
    // A result of 0 means the redirect may be followed. The comparison is exact, so the scheme has
    // to arrive in lower case. A plain connection may be sent to another host, as long as
    // plainHost accepts its name.
    if (next.scheme != (tls ? "https" : "http")) {
        return http_error::kUnsupportedScheme;
    }
    // Over TLS the trust the user gave holds for one server: a redirect stays on it.
    if (tls && serverKey(next.host, next.port) != serverKey(host, port)) {
        return http_error::kUnsupportedScheme;
    }
    if (!plainHost(next.host)) {
        return http_error::kMalformedHost;
    }
    return 0;
}

void ResponseHeaders::addLine(std::string_view line) {
    const std::string_view content = trimView(line);
    if (content.empty()) {
        return;
    }
    // A line that begins with white space continues the field before it, joined by one space: "X:
    // a" followed by "  b" is kept as "a b". With no field stored yet it is read as an ordinary
    // line.
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        fields_.back().second += " " + std::string(content);
        return;
    }
    // Only the first colon separates, so "X: a:b" gives the name "x" and the value "a:b". Names
    // are stored in lower case, which value and query count on; a line without a colon is dropped.
    const std::size_t colon = content.find(':');
    if (colon != std::string_view::npos) {
        fields_.emplace_back(lowerAscii(trimView(content.substr(0, colon))),
                             std::string(trimView(content.substr(colon + 1))));
    }
}

void ResponseHeaders::addBlock(std::string_view block) {
    bool statusLine = true;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        // For "A: 1\r\nB: 2" the first pass finds the line feed at 5 and removes 6 bytes. The
        // second finds none, takes the rest as its line and empties the block, which ends the
        // loop.
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (statusLine) {
            statusLine = false;
            if (line.rfind("HTTP/", 0) == 0) {
                continue;
            }
        }
        if (line.empty()) {
            break;  // the end of the block
        }
        addLine(line);
    }
}

std::string ResponseHeaders::value(const std::string& lowerName) const {
    // The first field of that name wins. An absent header and one with an empty value both give an
    // empty string, and a name holding capitals matches nothing.
    for (const auto& [key, text] : fields_) {
        if (key == lowerName) {
            return text;
        }
    }
    return {};
}

HeaderQuery ResponseHeaders::query(const std::wstring& name, std::wstring* buffer,
                                   std::size_t& lengthBytes) const {
    const std::string wanted = lowerAscii(toUtf8(name));
    for (const auto& [key, text] : fields_) {
        if (key != wanted) {
            continue;
        }
        const std::wstring wide = fromLatin1(text);
        // Two bytes a character on each system, whatever the size of wchar_t: the value "0" needs
        // (1 + 1) * 2 = 4 bytes, and a successful read then reports 2.
        const std::size_t needed = (wide.size() + 1) * 2;
        if (buffer == nullptr) {
            lengthBytes = needed;
            return HeaderQuery::LengthReported;
        }
        // The length needed is handed back even on this failure, so the caller can tell how much
        // room was missing.
        if (lengthBytes < needed) {
            lengthBytes = needed;
            return HeaderQuery::Failed;
        }
        *buffer = wide;
        lengthBytes = wide.size() * 2;
        return HeaderQuery::Read;
    }
    return HeaderQuery::Absent;
}

HeaderQuery RequestCore::queryHeader(const std::wstring& name, std::wstring* buffer,
                                     std::size_t& lengthBytes) {
    if (state != State::Received) {
        fail(http_error::kOutOfOrder);
        return HeaderQuery::Failed;
    }
    const HeaderQuery result = headers.query(name, buffer, lengthBytes);
    // Only a buffer that is too small ends up here. An absent header is an ordinary answer and
    // leaves the request's error alone.
    if (result == HeaderQuery::Failed) {
        fail(http_error::kOutOfOrder);
    }
    return result;
}

}  // namespace net
