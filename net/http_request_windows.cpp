// Requests over WinHTTP (openRequest of net/http.h).
//
// A request is one WinHTTP request handle at a time (WinHttpHop): one for each hop of a
// redirect, which the request follows itself within its scheme and server, and one more when a
// connection WinHTTP had kept turns out to have been dropped by the server before any answer
// (sent again once, as a browser does). Over TLS the server's key is looked at before the first
// request of the connection (net/http_key_check_windows.cpp), and every request's own connection
// must show that key too.
//
// What WinHTTP does not say itself is found here: a body that ends before its Content-Length is
// a failed read, as on Linux.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "net/http.h"
#include "net/http_impl.h"
#include "net/http_impl_windows.h"
#include "net/http_tls_windows.h"
#include "net/redirect_location.h"
#include "net/request_deadlines.h"
#include "net/request_target.h"
#include "net/server_host.h"
#include "settings/text_codec.h"

namespace net {

namespace {

using namespace http_error;

// Errors of a connection that WinHTTP had kept and the server dropped meanwhile.
bool droppedConnection(DWORD error) {
    return error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
           error == ERROR_WINHTTP_CONNECTION_ERROR || error == WSAECONNRESET ||
           error == WSAECONNABORTED;
}

std::optional<std::uint64_t> contentLength(const ResponseHeaders& headers, long status) {
    if (status == 204 || status == 304 || (status >= 100 && status < 200) ||
        !headers.value("transfer-encoding").empty()) {
        return std::nullopt;
    }
    const std::string text = headers.value("content-length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, 10);
}

class WinHttpRequest final : public RequestCore {
  public:
    WinHttpRequest(std::shared_ptr<HttpConnection> connectionArg, std::string targetArg)
        : RequestCore(connectionArg->host, connectionArg->port, std::move(targetArg)),
          connection(std::static_pointer_cast<WinHttpConnection>(std::move(connectionArg))) {}

    bool setProxyUsername(const std::wstring& user) override {
        credentials.user = user;
        return true;
    }
    bool setProxyPassword(const std::wstring& password) override {
        credentials.password = password;
        return true;
    }

    bool send() override {
        if (state != State::Created) {
            return fail(kOutOfOrder);
        }
        state = State::Failed;
        if (!plainHost(host)) {
            return fail(kMalformedHost);
        }
        if (connection->aborted.load()) {
            return fail(kAborted);
        }
        options = connection->session->options();
        policy = RequestDeadlinePolicy(options.deadlines);
        waits = HopWaits{&policy, connection.get(), options.connectTimeoutMs};
        if (connection->tls) {
            if (const std::uint32_t refused =
                    checkServerKey(*connection, options, credentials, acceptedPin);
                refused != 0) {
                return fail(refused);
            }
        }
        if (!startHop()) {
            return false;
        }
        state = State::Sent;
        return true;
    }

    bool receiveResponse() override {
        if (state != State::Sent) {
            return fail(kOutOfOrder);
        }
        state = State::Failed;
        if (connection->aborted.load()) {
            hop.close();
            return fail(kAborted);
        }
        for (;;) {
            if (!receiveHop()) {
                return false;
            }
            const std::string location = headers.value("location");
            if (!isRedirectStatus(hop.status()) || location.empty()) {
                break;
            }
            if (redirects >= kMaxRedirects) {
                hop.close();
                return fail(kTooManyRedirects);
            }
            const auto next =
                resolveRedirect(connection->tls ? "https" : "http", host, port, target, location);
            if (!next) {
                hop.close();
                return fail(kMalformedHost);
            }
            if (const std::uint32_t refused = redirectRefusal(connection->tls, host, port, *next);
                refused != 0) {
                hop.close();
                return fail(refused);
            }
            // The redirect's own body is read to its end, so that its connection can be kept.
            if (!skipBody()) {
                return fail(hop.error());
            }
            ++redirects;
            host = next->host;
            port = next->port;
            target = encodeTargetBytes(next->target);
            if (!startHop()) {
                return false;
            }
        }
        expectedLength = contentLength(headers, hop.status());
        bodyRead = 0;
        state = State::Received;
        return true;
    }

    bool queryDataAvailable(std::uint32_t& available) override {
        available = 0;
        if (state != State::Received) {
            return fail(kOutOfOrder);
        }
        if (broken != 0) {
            return fail(broken);
        }
        if (ended || atEnd) {
            return endOfBody();
        }
        DWORD count = 0;
        if (!hop.available(waits, count)) {
            return breakBody(hop.error());
        }
        if (count == 0) {
            return endOfBody();
        }
        available = count;
        return true;
    }

    bool readData(void* out, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        if (state != State::Received) {
            return fail(kOutOfOrder);
        }
        if (count == 0) {
            return true;
        }
        if (ended) {
            return broken == 0 ? true : fail(broken);
        }
        if (broken != 0) {
            return fail(broken);
        }
        DWORD got = 0;
        if (!hop.read(waits, out, count, got)) {
            return breakBody(hop.error());
        }
        if (got == 0) {
            // Fewer bytes than WinHTTP said were there: the body ended; the next query says how.
            atEnd = true;
            return true;
        }
        bodyRead += got;
        read = got;
        return true;
    }

    long statusCode() const override { return hop.status(); }

  private:
    bool breakBody(std::uint32_t code) {
        broken = code;
        hop.close();
        return fail(code);
    }

    // WinHTTP saw the end of the body; one that came short of its length was cut.
    bool endOfBody() {
        if (broken != 0) {
            return fail(broken);
        }
        ended = true;
        if (expectedLength && bodyRead < *expectedLength) {
            return breakBody(kBodyCutShort);
        }
        return true;
    }

    WinHttpHop::Setup setup() const {
        WinHttpHop::Setup s;
        s.options = &options;
        s.host = host;
        s.port = port;
        s.tls = connection->tls;
        s.target = target;
        s.credentials = credentials;
        return s;
    }

    // Opens the hop and sends it; a kept connection the server had dropped is replaced once.
    bool startHop() {
        for (int attempt = 0;; ++attempt) {
            if (!hop.open(setup())) {
                return fail(hop.error());
            }
            if (hop.send(waits)) {
                return checkKeyOfHop();
            }
            if (attempt > 0 || !droppedConnection(hop.systemError()) || !hop.reusedConnection()) {
                return fail(hop.error());
            }
        }
    }

    // Waits for the response headers: sent again once on a new connection when the kept one
    // was dropped, and once with the proxy credentials when the proxy asks for them.
    bool receiveHop() {
        bool resent = false;
        bool challenged = false;
        for (;;) {
            const bool reused = hop.reusedConnection();
            if (!hop.receive(waits)) {
                if (resent || !reused || !droppedConnection(hop.systemError())) {
                    return fail(hop.error());
                }
                resent = true;
                if (!startHop()) {
                    return false;
                }
                continue;
            }
            if (hop.status() == 407 && !challenged && hop.viaProxy() &&
                hop.answerProxyChallenge(credentials)) {
                challenged = true;
                if (!hop.send(waits) || !checkKeyOfHop()) {
                    return fail(hop.error() != 0 ? hop.error() : error);
                }
                continue;
            }
            headers.clear();
            headers.addBlock(hop.rawHeaders());
            return true;
        }
    }

    // Over TLS the hop's own connection shows the key the probe accepted, or nothing more goes.
    bool checkKeyOfHop() {
        if (!connection->tls) {
            return true;
        }
        PCCERT_CONTEXT certificate = hop.certificate();
        const std::string shown = keyPin(certificate);
        if (certificate == nullptr || shown != acceptedPin) {
            if (certificate != nullptr) {
                refuseChangedKey(*connection, certificate, acceptedPin);
                CertFreeCertificateContext(certificate);
            }
            hop.close();
            return fail(certificate == nullptr ? kCertificateRefused : kKeyNotPinned);
        }
        CertFreeCertificateContext(certificate);
        return true;
    }

    bool skipBody() {
        char buffer[16384];
        for (;;) {
            DWORD count = 0;
            if (!hop.available(waits, count)) {
                return false;
            }
            if (count == 0) {
                return true;
            }
            DWORD got = 0;
            if (!hop.read(waits, buffer, std::min<DWORD>(count, sizeof buffer), got)) {
                return false;
            }
        }
    }

    std::shared_ptr<WinHttpConnection> connection;
    ProxyCredentials credentials;
    HttpSession::Options options;
    RequestDeadlinePolicy policy;
    HopWaits waits;
    std::string acceptedPin;

    WinHttpHop hop;
    int redirects = 0;
    std::optional<std::uint64_t> expectedLength;
    std::uint64_t bodyRead = 0;
    bool ended = false;
    bool atEnd = false;        // a read found nothing more
    std::uint32_t broken = 0;  // the error that ended the body
};

}  // namespace

std::unique_ptr<HttpRequest> openRequest(std::shared_ptr<HttpConnection> connection,
                                         const std::wstring& target) {
    return openRequestOn<WinHttpRequest>(std::move(connection), target);
}

}  // namespace net
