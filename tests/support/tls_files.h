// Certificates for the TLS tests, made by the openssl tool at test time in a temporary folder:
// a CA with a server certificate it signed, self-signed ones, and either kind with the names
// and the validity a test asks for; and the sha256// pin of a certificate's public key as the
// openssl tool computes it.
#pragma once

#include <string>

#include "support/temp_dir.h"

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM
};

// What a certificate of issue() is for, and when.
struct CertificateRequest {
    std::string commonName = "127.0.0.1";
    std::string altNames;     // subjectAltName, "IP:127.0.0.1,DNS:localhost"; empty for none
    std::string notBefore;    // YYYYMMDDHHMMSSZ, in the past or the future; empty for now
    std::string notAfter;     // empty for 30 days on
    bool selfSigned = false;  // signed by its own key instead of the CA's
    bool rsa = false;         // an RSA key of 2048 bits instead of one on P-256
};

class TlsFiles {
  public:
    TlsFiles();
    // The CA's certificate (for SSL_CERT_FILE) and a folder holding it under its hash name
    // (for SSL_CERT_DIR).
    const std::string& caFile() const { return caFile_; }
    const std::string& caFolder() const { return caFolder_; }
    // A certificate the CA signed for the given subjectAltName ("IP:127.0.0.1,DNS:localhost").
    CertificateFiles caSigned(const std::string& name, const std::string& altNames);
    // A self-signed certificate for 127.0.0.1 (its common name) and localhost, with a key of
    // its own; `name` names its files.
    CertificateFiles selfSigned(const std::string& name);
    // A certificate as `request` describes it, with a key of its own; `name` names its files.
    CertificateFiles issue(const std::string& name, const CertificateRequest& request);
    bool ok() const { return ok_; }

  private:
    TempDir dir_;
    std::string caFile_;
    std::string caKey_;
    std::string caFolder_;
    bool ok_ = false;
};

// Runs a command line through the host's /bin/sh; true when it exits with 0. On Windows that is
// the Linux host under Wine (a Unix program started from Wine), and there is none elsewhere.
bool runShell(const std::string& command);
// The same, with what it writes to standard output.
bool runShellOutput(const std::string& command, std::string& output);
// A path of the tests' as the host's programs name it: itself on Linux, the Unix path of a
// Windows path under Wine; empty when there is none.
std::string hostPath(const std::string& path);
// "sha256//..." of the certificate file's public key, by the openssl tool; empty on failure.
std::string opensslPin(const std::string& certificateFile);
