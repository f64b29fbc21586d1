// The TLS side of a transfer (private to net/http*): the certificate check that runs inside
// the handshake and records what the server showed, and the CA store locations the
// environment names.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "net/tls_trust.h"

namespace net {

// CURLOPT_SSL_CTX_FUNCTION: installs, on the SSL context of a new connection, a certificate
// check that verifies the chain as OpenSSL would and records the server's certificate, and
// why it did not pass for the transfer's host, in the CertificateCapture given as `capture`.
// The capture must outlive the connection.
CURLcode installCertificateCapture(CURL* easy, void* sslContext, void* capture);

// The TLS options of a transfer: CA verification with the host name, or, with `pinnedKey`,
// exactly that key and nothing else; the certificate check recording into `capture`. False
// when libcurl refused one of them.
bool setTlsOptions(CURL* easy, const std::string& pinnedKey, CertificateCapture* capture);

// What a failed transfer says about the certificate: a refusal when the handshake showed a
// certificate that was not accepted; nothing for any other failure.
std::optional<TlsRefusal> refusalOf(CURLcode result, const CertificateCapture& capture,
                                    const std::string& pinnedKey, const std::string& server);

// SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL's own tools read them; empty when unset.
struct CaLocations {
    std::string file;
    std::string folder;
};
CaLocations caLocationsFromEnvironment();

// Handshakes whose certificate check ran, process-wide (a test seam for keep-alive).
long tlsHandshakeCount();

}  // namespace net
