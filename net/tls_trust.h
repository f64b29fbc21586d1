// What the viewer knows of a server's certificate when it does not trust it, and how the key
// of a certificate is named: the "sha256//" pin of its public key (base64 of the SHA-256 of
// the DER SubjectPublicKeyInfo) and the fingerprint the user is shown.
#pragma once

#include <string>
#include <vector>

namespace net {

inline constexpr const char* kPinPrefix = "sha256//";

struct CertificateInfo {
    std::string subject;    // one line, UTF-8
    std::string issuer;     // one line, UTF-8
    std::string notBefore;  // "YYYY-MM-DD HH:MM:SS UTC"
    std::string notAfter;
    std::string pin;  // sha256//...
    // The names it is for: its subjectAltName's DNS names and addresses, in its order, else
    // its common names.
    std::vector<std::string> names;
};

// Why the chain of a certificate was not accepted, from OpenSSL's verification of it (each
// that applies).
enum class CertificateProblem {
    UnknownIssuer,  // no CA of the store is at the end of its chain
    Expired,
    NotYetValid,
    OtherName,   // not for the name or address the viewer asked for
    SelfSigned,  // its own issuer, or the chain ends in a self-signed certificate not trusted
};

enum class TlsRefusalKind {
    Untrusted,   // no CA vouches for it (or not for this name) and no key is remembered
    KeyChanged,  // a key is remembered for this server and the certificate has another
    // Windows, where every server's key is pinned on top of the system's CA verification: a CA
    // of the system vouches for the certificate, but no key is remembered for this server yet.
    NewKey,
    // Windows: no CA of the system vouches for the certificate (or not for this name). The
    // Windows build takes only such servers, since WinHTTP may send a request on a connection
    // of its own choosing whose key nobody could look at first; trusting the key does not help.
    CaRequired,
};

// A connection refused during the handshake: nothing was sent on it.
struct TlsRefusal {
    TlsRefusalKind kind = TlsRefusalKind::Untrusted;
    std::string server;  // the known-servers name, host:port
    CertificateInfo certificate;
    std::vector<CertificateProblem> problems;  // in the order of the enum, each once
    std::string knownPin;                      // the remembered key, for KeyChanged
};

// What a connection's handshake showed of the server's certificate; filled by the
// certificate check that runs inside the handshake.
struct CertificateCapture {
    bool seen = false;
    bool chainVerified = false;  // a CA of the store vouches for it (the name aside)
    CertificateInfo certificate;
    std::vector<CertificateProblem> problems;  // the name included
    std::string host;                          // the name or address asked for, no brackets
};

// The log line of a server refused because no CA of the system vouches for its certificate
// (TlsRefusalKind::CaRequired): the server, the reasons, the certificate's subject, issuer,
// names, validity and key, on one line.
std::string caRequiredLogLine(const TlsRefusal& refusal);

// The SHA-256 of a pin as upper-case hex pairs separated by colons, 16 pairs a line (two
// lines); empty when `pin` is no sha256// pin of 32 bytes.
std::string fingerprintText(const std::string& pin);
// Whether `text` is a sha256// pin of a 32-byte digest.
bool isKeyPin(const std::string& text);

}  // namespace net
