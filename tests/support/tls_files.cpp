#include "support/tls_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

}  // namespace

bool runShell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string opensslPin(const std::string& certificateFile) {
    const std::string command = "openssl x509 -in " + quoted(certificateFile) +
                                " -pubkey -noout | openssl pkey -pubin -outform der | "
                                "openssl dgst -sha256 -binary | base64";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pclose(pipe) != 0) {
        return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out.empty() ? std::string() : "sha256//" + out;
}

TlsFiles::TlsFiles() {
    caFile_ = dir_.file("ca.pem");
    caKey_ = dir_.file("ca.key");
    caFolder_ = dir_.file("ca.d");
    ok_ = runShell(
              "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30"
              " -subj '/O=Ovisto tests/CN=Ovisto Test CA' -keyout " +
              quoted(caKey_) + " -out " + quoted(caFile_)) &&
          runShell("mkdir -p " + quoted(caFolder_) + " && cp " + quoted(caFile_) + " " +
                   quoted(caFolder_) + " && openssl rehash " + quoted(caFolder_));
}

CertificateFiles TlsFiles::caSigned(const std::string& name, const std::string& altNames) {
    CertificateFiles files{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string request = dir_.file(name + ".csr");
    const std::string extensions = dir_.file(name + ".ext");
    std::ofstream(extensions) << "subjectAltName=" << altNames << "\n";
    ok_ = ok_ &&
          runShell(
              "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "
              "'/CN=" +
              name + "' -keyout " + quoted(files.key) + " -out " + quoted(request)) &&
          runShell("openssl x509 -req -days 30 -in " + quoted(request) + " -CA " + quoted(caFile_) +
                   " -CAkey " + quoted(caKey_) + " -CAcreateserial -extfile " + quoted(extensions) +
                   " -out " + quoted(files.certificate));
    return files;
}

CertificateFiles TlsFiles::selfSigned(const std::string& name) {
    CertificateFiles files{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    ok_ = ok_ && runShell(
                     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                     "-days 30 -subj /CN=127.0.0.1 -addext "
                     "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                     quoted(files.key) + " -out " + quoted(files.certificate));
    return files;
}
