// The server's certificate as WinHTTP hands it over (private to net/http*): its key's pin, what
// the certificate question and the log show of it, and why the system's CAs do not vouch for it.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "net/tls_trust.h"

namespace net {

// "sha256//" and the base64 of the SHA-256 of the certificate's DER SubjectPublicKeyInfo, as
// OpenSSL pins the same key; empty when it cannot be made.
std::string keyPin(PCCERT_CONTEXT certificate);

// Subject and issuer on one line each ("O = maker, CN = host", in the certificate's order), the
// validity, the pin and the names the certificate is for.
CertificateInfo certificateInfo(PCCERT_CONTEXT certificate);

// Why the chain of the certificate does not pass for `host` (a name or an address, without
// brackets): each reason once, in the order of the enum. Built with the system's chain engine
// and the certificates the server sent beside it.
std::vector<CertificateProblem> certificateProblems(PCCERT_CONTEXT certificate,
                                                    const std::string& host);

// The certificate's names as the question shows them: its subjectAltName's DNS names and
// addresses in its order, else its common names; a control character becomes '?'.
std::vector<std::string> certificateNames(PCCERT_CONTEXT certificate);

// Whether the certificate is for `host`: an address against its addresses, a name against its
// DNS names ("*." standing for one label), the common name only without either.
bool certificateNameMatches(PCCERT_CONTEXT certificate, const std::string& host);

}  // namespace net
