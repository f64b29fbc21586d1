// The Windows tests' TLS server: the host's Python, started from Wine, takes TLS on a loopback
// port with the certificate a test made and relays every connection in the clear to a scripted
// server, which sees and answers the requests as they came. And the test CA as a trusted root of
// the test's own Wine prefix, so that WinHTTP verifies the certificates it signed.
#pragma once

#include <cstdint>
#include <string>

#include "support/temp_dir.h"
#include "support/tls_files.h"

class TlsRelay {
  public:
    // TLS on 127.0.0.1 with `served`, relayed to 127.0.0.1:`target`. `chain` (a PEM file, or
    // empty) is sent after the server's own certificate.
    TlsRelay(const CertificateFiles& served, std::uint16_t target, const std::string& chain = "");
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    bool ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

  private:
    TempDir dir_;
    std::uint16_t port_ = 0;
};

// The CA certificate (PEM) among the current user's trusted roots for as long as the object
// lives. Only for a test's own Wine prefix: on Windows itself this would ask the user and trust
// the CA for every program.
class TrustedTestCa {
  public:
    explicit TrustedTestCa(const std::string& caFile);
    ~TrustedTestCa();
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string der_;
    bool ok_ = false;
};
