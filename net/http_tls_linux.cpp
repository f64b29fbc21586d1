// The certificate check of a TLS connection, over OpenSSL.
//
// libcurl verifies the chain, the host name and a pinned key itself, all before it sends a
// byte of the request; what it does not give back after a refusal is the certificate, nor
// why it was refused. The check installed here runs OpenSSL's own chain verification
// unchanged and keeps what the question to the user shows; when the chain or the name does
// not pass, a second verification of the same chain, which goes on past each error, tells
// every reason.
#include "net/http_tls_linux.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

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

// A name as the question may show it: a control character (a hostile certificate may carry
// line ends) becomes '?'.
std::string shownName(const unsigned char* data, int length) {
    std::string text(reinterpret_cast<const char*>(data), length > 0 ? std::size_t(length) : 0);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return text;
}

std::vector<std::string> certificateNames(X509* leaf) {
    std::vector<std::string> names;
    auto* alt =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
        if (name->type == GEN_DNS) {
            names.push_back(shownName(ASN1_STRING_get0_data(name->d.dNSName),
                                      ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6,
                          ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text) != nullptr) {
                names.emplace_back(text);
            }
        }
    }
    GENERAL_NAMES_free(alt);
    if (!names.empty()) {
        return names;
    }
    const X509_NAME* subject = X509_get_subject_name(leaf);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* utf8 = nullptr;
        const int length =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (length >= 0) {
            names.push_back(shownName(utf8, length));
        }
        OPENSSL_free(utf8);
    }
    return names;
}

// The problems the verification below has met so far; set only while it runs, on its thread.
thread_local std::vector<CertificateProblem>* problemsMet = nullptr;

int noteProblem(int ok, X509_STORE_CTX* store) {
    if (ok == 0 && problemsMet != nullptr) {
        std::optional<CertificateProblem> problem;
        switch (X509_STORE_CTX_get_error(store)) {
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
                problem = CertificateProblem::UnknownIssuer;
                break;
            case X509_V_ERR_CERT_HAS_EXPIRED:
                problem = CertificateProblem::Expired;
                break;
            case X509_V_ERR_CERT_NOT_YET_VALID:
                problem = CertificateProblem::NotYetValid;
                break;
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                problem = CertificateProblem::OtherName;
                break;
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
                problem = CertificateProblem::SelfSigned;
                break;
            default:
                break;
        }
        if (problem &&
            std::find(problemsMet->begin(), problemsMet->end(), *problem) == problemsMet->end()) {
            problemsMet->push_back(*problem);
        }
    }
    return 1;  // on past every error: all of them are wanted, not the first
}

// Names `host` (an address or a DNS name) as the one the certificate must be for.
void setExpectedName(X509_VERIFY_PARAM* param, const std::string& host) {
    if (!host.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
}

bool nameMatches(X509* leaf, const std::string& host) {
    if (host.empty()) {
        return true;
    }
    const int asAddress = X509_check_ip_asc(leaf, host.c_str(), 0);
    if (asAddress >= 0) {  // -2 when `host` is no address
        return asAddress == 1;
    }
    return X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr) == 1;
}

// The handshake's chain verified again, with the name, the verification's own callback
// noting each error and going on.
std::vector<CertificateProblem> chainProblems(X509_STORE_CTX* handshake, X509* leaf,
                                              const std::string& host) {
    std::vector<CertificateProblem> problems;
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    if (check != nullptr && X509_STORE_CTX_init(check, X509_STORE_CTX_get0_store(handshake), leaf,
                                                X509_STORE_CTX_get0_untrusted(handshake)) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check);
        X509_VERIFY_PARAM_set1(param, X509_STORE_CTX_get0_param(handshake));
        setExpectedName(param, host);
        X509_STORE_CTX_set_verify_cb(check, &noteProblem);
        problemsMet = &problems;
        X509_verify_cert(check);
        problemsMet = nullptr;
    }
    X509_STORE_CTX_free(check);
    std::sort(problems.begin(), problems.end());
    return problems;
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
        capture->certificate.names = certificateNames(leaf);
        // A chain that passes needs only its name checked again; libcurl checks it after us.
        if (verified != 1) {
            capture->problems = chainProblems(store, leaf, capture->host);
        } else if (!nameMatches(leaf, capture->host)) {
            capture->problems = {CertificateProblem::OtherName};
        } else {
            capture->problems.clear();
        }
    }
    return verified == 1 ? 1 : 0;
}

// The host of the transfer's URL, as the certificate must name it: without an IPv6 address's
// brackets, an international name in its ASCII form.
std::string transferHost(CURL* easy) {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
        return {};
    }
    std::string host;
    CURLU* parts = curl_url();
    char* text = nullptr;
    if (parts != nullptr && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        (curl_url_get(parts, CURLUPART_HOST, &text, CURLU_PUNYCODE) == CURLUE_OK ||
         curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK)) {
        host = text;
        curl_free(text);
    }
    curl_url_cleanup(parts);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

CURLcode installCertificateCapture(CURL* easy, void* sslContext, void* capture) {
    if (capture != nullptr) {
        static_cast<CertificateCapture*>(capture)->host = transferHost(easy);
    }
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
    refusal.problems = capture.problems;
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
