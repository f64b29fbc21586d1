// What a refused certificate is found to be, against the demo server on loopback: every reason
// the verification met (unknown issuer, expired, not yet valid, another name, self-signed) and
// the names the certificate is for; and the connection worker with a known-servers file that
// others may write, which is not used, while trust given then holds for the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/http.h"
#include "net/known_servers.h"
#include "support/app_fixture.h"
#include "support/demo_server_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace {

using Problem = net::CertificateProblem;

// The refusal a request for the camera list met; none when the list came.
std::optional<net::TlsRefusal> refusalFrom(const std::wstring& host, std::uint16_t port) {
    // Every call opens its own session and connection, so nothing kept on an earlier connection
    // can answer for this one.
    auto connection = net::connect(net::openSession(L"Ovisto"), host, port);
    auto request = net::openRequest(connection, L"/?username=chief&password=");
    // The chain stops at the first step that fails. A null request, a failed send and a failed
    // receive all lead to the lookup below.
    if (request && request->send() && request->receiveResponse()) {
        return std::nullopt;
    }
    // The refusal is read from the connection, not the request, and only after the request has
    // failed.
    return net::lastTlsRefusal(*connection);
}

// Gives each test its own set of certificate files. They are made before SetUp runs, and a failed
// check there keeps gtest from running the test body.
class HttpsRefusalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        ASSERT_TRUE(files.ok()) << "the openssl tool could not make the test certificates";
    }
    TlsFiles files;
};

// Each row issues a certificate, starts a demo server with it, sets which CA the client trusts,
// and compares the refusal with the expected one.
TEST_F(HttpsRefusalTest, SaysEveryReasonTheChainFailedForAndTheNamesItIsFor) {
    // The first pair of dates has already run out and the second begins far ahead, so neither
    // result depends on the day the test runs.
    const std::string past = "20200101000000Z";
    const std::string pastEnd = "20210101000000Z";
    const std::string future = "20900101000000Z";
    const std::string futureEnd = "20910101000000Z";
    struct Case {
        const char* what;
        // The fields are the common name, the alternative names, the start, the end and whether it
        // signs itself. Rows that leave the dates empty or out expect no date problem.
        CertificateRequest request;
        // This changes the reason found: without the CA's certificate the issuer is unknown, while
        // with it the chain ends in a self-signed certificate the store does not hold, hence
        // SelfSigned for a certificate the CA issued.
        bool chainWithCa;  // the server sends the CA's certificate after its own
        bool caTrusted;    // SSL_CERT_FILE names the CA
        const wchar_t* host;
        // Compared as a whole vector, so the order counts as well: Expired comes before OtherName,
        // and OtherName before SelfSigned.
        std::vector<Problem> problems;
        std::vector<std::string> names;
    };
    // The rows that trust the CA have one fault each, so the issuer adds no problem of its own.
    // The last two rows combine faults to show that the search does not stop at the first.
    const Case cases[] = {
        {"self-signed",
         {"127.0.0.1", "IP:127.0.0.1,DNS:localhost", "", "", true},
         false,
         false,
         L"https://127.0.0.1",
         {Problem::SelfSigned},
         {"127.0.0.1", "localhost"}},
        {"a CA the store does not hold",
         {"camera", "IP:127.0.0.1"},
         false,
         false,
         L"https://127.0.0.1",
         {Problem::UnknownIssuer},
         {"127.0.0.1"}},
        {"a chain up to a CA the store does not hold",
         {"camera", "IP:127.0.0.1"},
         true,
         false,
         L"https://127.0.0.1",
         {Problem::SelfSigned},
         {"127.0.0.1"}},
        {"another name",
         {"camera", "DNS:camera.example,IP:10.0.0.5"},
         false,
         true,
         L"https://127.0.0.1",
         {Problem::OtherName},
         {"camera.example", "10.0.0.5"}},
        {"an address, asked for by name",
         {"camera", "IP:127.0.0.1"},
         false,
         true,
         L"https://localhost",
         {Problem::OtherName},
         {"127.0.0.1"}},
        {"the common name alone, another one",
         {"recorder.lan", ""},
         false,
         true,
         L"https://127.0.0.1",
         {Problem::OtherName},
         {"recorder.lan"}},
        {"expired",
         {"camera", "IP:127.0.0.1", past, pastEnd},
         false,
         true,
         L"https://127.0.0.1",
         {Problem::Expired},
         {"127.0.0.1"}},
        {"not yet valid",
         {"camera", "IP:127.0.0.1", future, futureEnd},
         false,
         true,
         L"https://127.0.0.1",
         {Problem::NotYetValid},
         {"127.0.0.1"}},
        {"self-signed, expired and for another name",
         {"old", "DNS:old.example", past, pastEnd, true},
         false,
         false,
         L"https://127.0.0.1",
         {Problem::Expired, Problem::OtherName, Problem::SelfSigned},
         {"old.example"}},
        {"an unknown CA's, not yet valid and for other names",
         {"later", "DNS:a.example,DNS:b.example", future, futureEnd},
         false,
         false,
         L"https://localhost",
         {Problem::UnknownIssuer, Problem::NotYetValid, Problem::OtherName},
         {"a.example", "b.example"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The index gives each row files of its own: case0, case1 and so on.
        CertificateFiles issued = files.issue("case" + std::to_string(index++), c.request);
        ASSERT_TRUE(files.ok()) << c.what;
        if (c.chainWithCa) {
            // The server's own certificate must stay first in the file and the CA's follow it, as
            // TLS expects the chain in that order.
            writeFileBytes(issued.certificate,
                           readFileBytes(issued.certificate) + readFileBytes(files.caFile()));
        }
        DemoServerProcess demo({"--cert", issued.certificate, "--key", issued.key});
        ASSERT_NE(demo.port(), 0) << c.what;
        // Set before refusalFrom opens its session, so that the client sees this row's choice of
        // store. Clearing SSL_CERT_DIR as well keeps a directory from the caller's environment
        // from adding other CAs.
        ScopedEnv file("SSL_CERT_FILE", c.caTrusted ? std::optional(files.caFile()) : std::nullopt);
        ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
        const auto refusal = refusalFrom(c.host, demo.port());
        // Must stop the test here, since the lines below dereference the refusal.
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(refusal->kind, net::TlsRefusalKind::Untrusted) << c.what;
        EXPECT_EQ(refusal->problems, c.problems) << c.what;
        EXPECT_EQ(refusal->certificate.names, c.names) << c.what;
    }
}

// First a certificate with nothing wrong, then a server whose key differs from the pinned one and
// whose certificate has three faults besides.
TEST_F(HttpsRefusalTest, ACaVerifiedCertificateForItsNameHasNoProblemAndAPinnedOneKeepsIts) {
    const CertificateFiles good = files.caSigned("good", "IP:127.0.0.1");
    const CertificateFiles swapped = files.issue(
        "swapped", {"camera", "DNS:camera.example", "20200101000000Z", "20210101000000Z", true});
    ASSERT_TRUE(files.ok());
    ScopedEnv file("SSL_CERT_FILE", files.caFile()), dir("SSL_CERT_DIR", std::nullopt);
    {
        DemoServerProcess demo({"--cert", good.certificate, "--key", good.key});
        ASSERT_NE(demo.port(), 0);
        EXPECT_FALSE(refusalFrom(L"https://127.0.0.1", demo.port()).has_value());
    }
    // A changed key is refused for that, whatever else is wrong with the certificate; what
    // else is wrong is found all the same.
    DemoServerProcess demo({"--cert", swapped.certificate, "--key", swapped.key});
    ASSERT_NE(demo.port(), 0);
    // Written out instead of calling refusalFrom, because the pin has to be set on the connection
    // before the request is sent.
    auto connection = net::connect(net::openSession(L"Ovisto"), L"https://127.0.0.1", demo.port());
    // The pin is taken from the first certificate, while the server now running presents the
    // second.
    net::setPinnedKey(*connection, opensslPin(good.certificate));
    auto request = net::openRequest(connection, L"/");
    EXPECT_FALSE(request && request->send() && request->receiveResponse());
    const auto refusal = net::lastTlsRefusal(*connection);
    ASSERT_TRUE(refusal.has_value());
    // The changed key decides the kind, although the self-signed certificate would be Untrusted
    // without a pin.
    EXPECT_EQ(refusal->kind, net::TlsRefusalKind::KeyChanged);
    EXPECT_EQ(refusal->problems,
              (std::vector<Problem>{Problem::Expired, Problem::OtherName, Problem::SelfSigned}));
    EXPECT_EQ(refusal->certificate.names, std::vector<std::string>{"camera.example"});
}

// ----- the connection worker -----

class HttpsStoreWorkerTest : public HttpsRefusalTest {
  protected:
    // Skips unless this is the first fixture in the process. The settings directory is then
    // pointed at a temporary one and remembered trust dropped, so that neither the user's own file
    // nor an earlier answer decides the result.
    void SetUp() override {
        if (!fx.firstInProcess) {
            GTEST_SKIP() << "needs a process of its own; ctest runs every case alone";
        }
        HttpsRefusalTest::SetUp();
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        net::forgetTrustOfThisRun();
    }
    // Takes the lock because the worker may be changing the list. A const method can do so since
    // app is a reference.
    std::size_t cameraCount() const {
        boost::mutex::scoped_lock lock(app.frameLock);
        return app.cameras.size();
    }
    // Being idle does not tell success from failure, so the test asks for the expected number of
    // cameras too.
    bool waiting() const { return !app.connecting; }

    TempDir config;
    AppFixture fx;
    OvistoApp& app = fx.app;
};

TEST_F(HttpsStoreWorkerTest, AFileOthersMayWriteIsNotUsedAndTrustThenHoldsForTheRun) {
    const CertificateFiles self = files.selfSigned("self");
    ASSERT_TRUE(files.ok());
    DemoServerProcess demo({"--cert", self.certificate, "--key", self.key});
    ASSERT_NE(demo.port(), 0);
    // Trust is stored under host and port together, so this text has to match the server the
    // settings name below.
    const std::string server = "127.0.0.1:" + std::to_string(demo.port());
    // The right key for the server, in a file anyone may have written.
    const std::string known = config.file("ovisto/known_servers");
    ASSERT_TRUE(net::trustServerKey(server, opensslPin(self.certificate)));
    // Done after the key is stored, so the file holds a valid entry and only its mode can be the
    // reason for passing it over.
    ASSERT_EQ(chmod(known.c_str(), 0666), 0);
    const std::string before = readFileBytes(known);
    {
        // The block releases the lock before the worker starts and before cameraCount takes it;
        // boost::mutex cannot be locked twice by one thread.
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.host = L"https://127.0.0.1";
        app.settings.port = demo.port();
        app.settings.timeout = 5000;
    }

    std::optional<net::TlsRefusal> asked;
    // Keeps a copy of the refusal for the checks below and answers yes, which lets the connection
    // go on.
    fx.onTrustQuestion = [&](const net::TlsRefusal& r) {
        asked = r;
        return true;
    };
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 4; }));
    // Exactly one question: none would mean the stored key was accepted.
    EXPECT_EQ(fx.trustQuestions, 1) << "the file's key was taken";
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->kind, net::TlsRefusalKind::Untrusted);
    EXPECT_EQ(asked->problems, std::vector<Problem>{Problem::SelfSigned});
    // Nothing was written to it, and the run keeps the trust it could not store.
    EXPECT_EQ(readFileBytes(known), before);
    struct stat info {};
    ASSERT_EQ(stat(known.c_str(), &info), 0);
    // The mask drops the file type bits. What remains shows that the mode was left as the test set
    // it.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    // The file is still writable by others, so this pin comes from the trust held in memory.
    EXPECT_EQ(net::lookUpKnownPin(server), opensslPin(self.certificate));

    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 4; }));
    // The count covers both connections, so still 1 means the reconnect did not ask again.
    EXPECT_EQ(fx.trustQuestions, 1);
}

}  // namespace
