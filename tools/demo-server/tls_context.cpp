/*
 * Builds the server's TLS context from one of two sources. With a certificate file named, the
 * chain and key are loaded from disk; otherwise makeSelfSigned creates a pair in memory, and Made
 * holds it until the context has taken its own references. Either way a failure yields null and a
 * message in error.
 */
#include "tls_context.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace ssl = boost::asio::ssl;

namespace {

// Owns both OpenSSL objects. The free functions accept null, so a half-filled Made is released
// correctly on an early return.
struct Made {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Made() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A P-256 key and a certificate signed with it, valid from an hour ago for a year.
bool makeSelfSigned(const std::string& address, Made& made) {
    made.key = EVP_EC_gen("P-256");
    made.certificate = X509_new();
    if (made.key == nullptr || made.certificate == nullptr) {
        return false;
    }
    X509* c = made.certificate;
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), static_cast<long>(time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600);
    X509_set_pubkey(c, made.key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Ovisto demo"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1, 0);
    // Issuer equal to subject marks the certificate as self-issued. The name is copied, so its
    // entries must be complete by now.
    X509_set_issuer_name(c, name);
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address, ec);
    std::string names = "DNS:localhost,IP:127.0.0.1";
    if (!ec && address != "127.0.0.1") {
        names += ",IP:" + ip.to_string();
    } else if (ec && address != "localhost") {
        names += ",DNS:" + address;
    }
    // Signing comes last because the signature covers the extensions.
    return addExtension(c, NID_subject_alt_name, names) &&
           addExtension(c, NID_basic_constraints, "critical,CA:FALSE") &&
           X509_sign(c, made.key, EVP_sha256()) > 0;
}

}  // namespace

std::shared_ptr<ssl::context> makeTlsContext(const ServerOptions& options, std::string& error) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    if (!options.certFile.empty()) {
        context->use_certificate_chain_file(options.certFile, ec);
        if (!ec) {
            // Loaded after the certificate, so OpenSSL can reject a key that does not match it.
            // Skipped after a failure, which keeps the first error in ec.
            context->use_private_key_file(options.keyFile, ssl::context::pem, ec);
        }
        if (ec) {
            error =
                "cannot use " + options.certFile + " / " + options.keyFile + ": " + ec.message();
            return nullptr;
        }
        return context;
    }
    Made made;
    if (!makeSelfSigned(options.address, made) ||
        SSL_CTX_use_certificate(context->native_handle(), made.certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context->native_handle(), made.key) != 1) {
        error = "cannot make a certificate";
        return nullptr;
    }
    return context;
}
