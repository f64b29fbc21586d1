// The certificate check of a TLS connection, over OpenSSL.
//
// libcurl verifies the chain, the host name and a pinned key itself, all before it sends a
// byte of the request; what it does not give back after a refusal is the certificate. The
// check installed here runs OpenSSL's own chain verification unchanged and keeps what the
// question to the user shows.
#include "net/http_tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace net {

namespace {

std::atomic<long> handshakes{0};

std::string nameLine(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return {};
    }
    // "CN = host, O = maker": one line, UTF-8 kept as it is.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data != nullptr && length > 0 ? std::string(data, length) : std::string());
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string keyPin(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength,
                               EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) {
        return {};
    }
    unsigned char encoded[64];
    const int encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return std::string(kPinPrefix) + std::string(reinterpret_cast<const char*>(encoded),
                                                 static_cast<std::size_t>(encodedLength));
}

int verifyAndCapture(X509_STORE_CTX* store, void* arg) {
    ++handshakes;
    const int verified = X509_verify_cert(store);
    auto* capture = static_cast<CertificateCapture*>(arg);
    if (X509* leaf = X509_STORE_CTX_get0_cert(store); leaf != nullptr && capture != nullptr) {
        capture->seen = true;
        capture->chainVerified = verified == 1;
        capture->certificate.subject = nameLine(X509_get_subject_name(leaf));
        capture->certificate.issuer = nameLine(X509_get_issuer_name(leaf));
        capture->certificate.notBefore = timeText(X509_get0_notBefore(leaf));
        capture->certificate.notAfter = timeText(X509_get0_notAfter(leaf));
        capture->certificate.pin = keyPin(leaf);
    }
    return verified == 1 ? 1 : 0;
}

}  // namespace

CURLcode installCertificateCapture(CURL*, void* sslContext, void* capture) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &verifyAndCapture, capture);
    return CURLE_OK;
}

bool setTlsOptions(CURL* easy, const std::string& pinnedKey, CertificateCapture* capture) {
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    const bool pinned = !pinnedKey.empty();
    // A remembered key stands instead of a CA and the name: the user trusted this key for
    // this server, whatever its certificate says. Anything else is verified in full.
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, pinned ? 0L : 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, pinned ? 0L : 2L));
    if (pinned) {
        set(curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pinnedKey.c_str()));
    }
    const CaLocations ca = caLocationsFromEnvironment();
    if (!ca.file.empty()) {
        set(curl_easy_setopt(easy, CURLOPT_CAINFO, ca.file.c_str()));
    }
    if (!ca.folder.empty()) {
        set(curl_easy_setopt(easy, CURLOPT_CAPATH, ca.folder.c_str()));
    }
    set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installCertificateCapture));
    set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, capture));
    return ok;
}

std::optional<TlsRefusal> refusalOf(CURLcode result, const CertificateCapture& capture,
                                    const std::string& pinnedKey, const std::string& server) {
    const bool certificateRefused = result == CURLE_PEER_FAILED_VERIFICATION ||
                                    result == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                                    result == CURLE_SSL_CONNECT_ERROR;
    if (!certificateRefused || !capture.seen || capture.certificate.pin.empty()) {
        return std::nullopt;
    }
    TlsRefusal refusal;
    refusal.server = server;
    refusal.certificate = capture.certificate;
    if (!pinnedKey.empty()) {
        if (capture.certificate.pin == pinnedKey) {
            return std::nullopt;  // the key is the one trusted; the handshake failed otherwise
        }
        refusal.kind = TlsRefusalKind::KeyChanged;
        refusal.knownPin = pinnedKey;
    } else if (result == CURLE_SSL_CONNECT_ERROR && capture.chainVerified) {
        return std::nullopt;  // a handshake failure of another kind
    }
    return refusal;
}

CaLocations caLocationsFromEnvironment() {
    CaLocations locations;
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) {
        locations.file = file;
    }
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr) {
        locations.folder = folder;
    }
    return locations;
}

long tlsHandshakeCount() {
    return handshakes.load();
}

}  // namespace net
