// The server's key, looked at before a request that may carry a secret is written
// (checkServerKey of net/http_impl_windows.h).
//
// WinHTTP gives no way to look at the certificate of a connection before a request is written on
// it that holds under Wine (closing the handle in the sending callback does not stop the
// request), and it may open a new connection for any request. So every request goes only where
// WinHTTP itself verified the certificate against the system's CAs, and before the first one of a
// connection a probe that carries nothing of the user's ("GET /") reads the key: the pinned one
// lets requests go, any other key is refused. A certificate WinHTTP does not verify is fetched
// only to be shown, by a probe that is let past those errors and whose connection is never used
// again, and the server is refused whatever its key.
#include "net/http_impl.h"
#include "net/http_impl_windows.h"
#include "net/http_tls_windows.h"
#include "net/server_host.h"

namespace net {

namespace {

// A probe reads at most this much of its answer, so that its connection can serve the request
// after it; a larger answer is left, with its connection.
constexpr DWORD kProbeBodyLimit = 256 * 1024;

const char* const kProbeTarget = "/";

void drain(WinHttpHop& hop, HopWaits& waits) {
    DWORD total = 0;
    std::vector<char> buffer;
    for (;;) {
        DWORD count = 0;
        if (!hop.available(waits, count) || count == 0) {
            return;
        }
        total += count;
        if (total > kProbeBodyLimit) {
            hop.close();
            return;
        }
        buffer.resize(count);
        DWORD got = 0;
        if (!hop.read(waits, buffer.data(), count, got)) {
            return;
        }
    }
}

// Keeps the refusal on the connection; its requests fail with `error` from now on.
std::uint32_t refuse(WinHttpConnection& connection, TlsRefusal refusal, std::uint32_t error) {
    std::lock_guard<std::mutex> lock(connection.mutex);
    connection.refusal = std::move(refusal);
    connection.keyCheck = KeyCheck::Refused;
    connection.refusedWith = error;
    return error;
}

// A probe of the connection's server: nothing of the caller's goes with it but the credentials a
// proxy may ask for.
WinHttpHop::Setup probeSetup(const WinHttpConnection& connection,
                             const HttpSession::Options& options,
                             const ProxyCredentials& credentials) {
    WinHttpHop::Setup setup;
    setup.options = &options;
    setup.host = connection.host;
    setup.port = connection.port;
    setup.tls = true;
    setup.target = std::string(kProbeTarget);
    setup.credentials = credentials;
    return setup;
}

// The certificate WinHTTP refused, fetched to be shown; none when not even that handshake
// went through.
std::optional<TlsRefusal> refusedCertificate(const WinHttpConnection& connection,
                                             const HttpSession::Options& options,
                                             const ProxyCredentials& credentials) {
    RequestDeadlinePolicy policy(options.deadlines);
    HopWaits waits{&policy, &connection, options.connectTimeoutMs};
    WinHttpHop hop;
    WinHttpHop::Setup setup = probeSetup(connection, options, credentials);
    setup.showRefusedCertificate = true;
    if (!hop.open(setup) || !hop.send(waits)) {
        return std::nullopt;
    }
    PCCERT_CONTEXT certificate = hop.certificate();
    // Closed before anything of the answer is read: the connection is never kept.
    hop.close();
    if (certificate == nullptr) {
        return std::nullopt;
    }
    TlsRefusal refusal;
    refusal.kind = TlsRefusalKind::CaRequired;
    refusal.server = serverKey(connection.host, connection.port);
    refusal.certificate = certificateInfo(certificate);
    refusal.problems = certificateProblems(certificate, connection.host);
    CertFreeCertificateContext(certificate);
    if (refusal.certificate.pin.empty()) {
        return std::nullopt;
    }
    return refusal;
}

}  // namespace

std::uint32_t checkServerKey(WinHttpConnection& connection, const HttpSession::Options& options,
                             const ProxyCredentials& credentials, std::string& acceptedPin) {
    // One probe at a time: a request that waits here finds the key looked at already.
    std::lock_guard<std::mutex> probing(connection.probeMutex);
    std::string pin;
    {
        std::lock_guard<std::mutex> lock(connection.mutex);
        if (connection.keyCheck == KeyCheck::Accepted) {
            acceptedPin = connection.pinnedKey;
            return 0;
        }
        if (connection.keyCheck == KeyCheck::Refused) {
            return connection.refusedWith;
        }
        pin = connection.pinnedKey;
    }
    if (connection.aborted.load()) {
        return http_error::kAborted;
    }
    countProbe();
    RequestDeadlinePolicy policy(options.deadlines);
    HopWaits waits{&policy, &connection, options.connectTimeoutMs};
    WinHttpHop hop;
    const WinHttpHop::Setup setup = probeSetup(connection, options, credentials);
    if (!hop.open(setup)) {
        return hop.error();
    }
    if (!hop.send(waits)) {
        if (!certificateError(hop.systemError())) {
            return hop.error();  // refused, unreachable, a bound passed, aborted: tried again later
        }
        std::optional<TlsRefusal> refusal = refusedCertificate(connection, options, credentials);
        if (!refusal) {
            return http_error::kTlsHandshake;
        }
        refusal->knownPin = pin;
        return refuse(connection, std::move(*refusal), http_error::kCertificateRefused);
    }
    PCCERT_CONTEXT certificate = hop.certificate();
    if (certificate == nullptr) {
        return http_error::kCertificateRefused;  // nothing to compare: no request goes
    }
    TlsRefusal refusal;
    refusal.server = serverKey(connection.host, connection.port);
    refusal.certificate = certificateInfo(certificate);
    CertFreeCertificateContext(certificate);
    // The probe's answer is read to its end, so that WinHTTP keeps the connection whose key was
    // just looked at for the request that follows.
    if (hop.receive(waits)) {
        drain(hop, waits);
    }
    hop.close();
    const std::string& shown = refusal.certificate.pin;
    if (shown.empty()) {
        return http_error::kCertificateRefused;
    }
    if (pin.empty()) {
        refusal.kind = TlsRefusalKind::NewKey;
        return refuse(connection, std::move(refusal), http_error::kCertificateRefused);
    }
    if (shown != pin) {
        refusal.kind = TlsRefusalKind::KeyChanged;
        refusal.knownPin = pin;
        return refuse(connection, std::move(refusal), http_error::kKeyNotPinned);
    }
    std::lock_guard<std::mutex> lock(connection.mutex);
    if (connection.pinnedKey == pin) {
        connection.keyCheck = KeyCheck::Accepted;
        connection.refusal.reset();
    }
    acceptedPin = pin;
    return 0;
}

void refuseChangedKey(WinHttpConnection& connection, PCCERT_CONTEXT certificate,
                      const std::string& acceptedPin) {
    TlsRefusal refusal;
    refusal.kind = TlsRefusalKind::KeyChanged;
    refusal.server = serverKey(connection.host, connection.port);
    refusal.certificate = certificateInfo(certificate);
    refusal.knownPin = acceptedPin;
    refuse(connection, std::move(refusal), http_error::kKeyNotPinned);
}

}  // namespace net
