// The test certificates, made by the openssl tool (support/tls_files.h). The tool runs on the
// host, so every file is named to it by its host path; how a command is run and what a path is
// there is each system's own (tls_files_linux.cpp, tls_files_windows.cpp).
#include "support/tls_files.h"

#include <fstream>

namespace {

std::string quoted(const std::string& path) {
    return "'" + hostPath(path) + "'";
}

}  // namespace

std::string opensslPin(const std::string& certificateFile) {
    std::string out;
    if (!runShellOutput("openssl x509 -in " + quoted(certificateFile) +
                            " -pubkey -noout | openssl pkey -pubin -outform der | "
                            "openssl dgst -sha256 -binary | base64",
                        out)) {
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
    ok_ =
        runShell(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30"
            // A name of its own for each CA: a store that holds several finds each one's.
            " -subj '/O=Ovisto tests/OU=" +
            dir_.path().substr(dir_.path().find_last_of("/\\") + 1) +
            "/CN=Ovisto Test CA' -keyout " + quoted(caKey_) + " -out " + quoted(caFile_)) &&
        // The folder holds the CA under its hash name as a copy, not the link `openssl rehash`
        // makes: a host's link is nothing Windows programs can handle under Wine.
        runShell("mkdir -p " + quoted(caFolder_) + " && cp " + quoted(caFile_) + " " +
                 quoted(caFolder_) + "/$(openssl x509 -hash -noout -in " + quoted(caFile_) + ").0");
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

CertificateFiles TlsFiles::issue(const std::string& name, const CertificateRequest& request) {
    // `openssl ca` is the tool that takes a start date; it wants a configuration and a
    // database of its own.
    const std::string caDir = dir_.file("issued");
    const std::string config = caDir + "/ca.cnf";
    if (ok_ && !std::ifstream(config)) {
        ok_ = runShell("mkdir -p " + quoted(caDir + "/new"));
        std::ofstream(caDir + "/index.txt").flush();
        std::ofstream(caDir + "/serial") << "01\n";
        const std::string hostCaDir = hostPath(caDir);
        std::ofstream(config) << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << hostCaDir
                              << "/index.txt\nnew_certs_dir = " << hostCaDir
                              << "/new\nserial = " << hostCaDir
                              << "/serial\ndefault_md = sha256\npolicy = any\n"
                              << "unique_subject = no\n[any]\ncommonName = supplied\n";
    }
    CertificateFiles files{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string csr = dir_.file(name + ".csr");
    const std::string extensions = dir_.file(name + ".ext");
    std::ofstream(extensions) << (request.altNames.empty() ? "" : "subjectAltName=")
                              << request.altNames << "\n";
    std::string command = "openssl ca -batch -notext -config " + quoted(config) + " -in " +
                          quoted(csr) + " -out " + quoted(files.certificate) + " -extfile " +
                          quoted(extensions);
    command += request.selfSigned ? " -selfsign -keyfile " + quoted(files.key)
                                  : " -cert " + quoted(caFile_) + " -keyfile " + quoted(caKey_);
    command += request.notBefore.empty() ? "" : " -startdate " + request.notBefore;
    command += request.notAfter.empty() ? " -days 30" : " -enddate " + request.notAfter;
    const std::string key =
        request.rsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    ok_ = ok_ &&
          runShell("openssl req " + key + " -nodes -subj '/CN=" + request.commonName +
                   "' -keyout " + quoted(files.key) + " -out " + quoted(csr)) &&
          runShell(command);
    return files;
}
