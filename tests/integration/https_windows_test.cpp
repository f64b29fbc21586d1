// HTTPS on Windows, against a scripted server behind a TLS relay (the host's Python under Wine),
// with the test CA trusted in the test's own prefix: every server's key is read by a probe that
// carries nothing of the user's before the first request of a connection and must be the pinned
// one; a server no CA of the system vouches for is shown and refused, whatever its key, and its
// probe's connection serves nothing after it; the connection worker asks about a key it does not
// know yet and only says so of a server it cannot take.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/http.h"
#include "net/known_servers.h"
#include "support/app_fixture.h"
#include "support/http_fetch.h"
#include "support/jpeg_fixtures.h"
#include "support/scripted_server.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"
#include "support/tls_relay.h"

namespace {

using Problem = net::CertificateProblem;

// These are the same user name and password that the worker fixture puts into the settings, so
// direct fetches and the worker send the same kind of request.
const std::wstring kListTarget = L"/?username=chief&password=s3cret";

// The parameter names are looked for, not the values, so a request with an empty password still
// counts as carrying credentials.
bool carriesSecret(const ScriptedRequest& request) {
    return request.target.find("username=") != std::string::npos ||
           request.target.find("password=") != std::string::npos;
}

// What the camera server answers: a page of one camera for the list, a picture for a frame, and
// a page of its own for anything else (the probe's "/").
void answer(const ScriptedRequest& r, ScriptedConnection& c) {
    // The whole target is compared, so "/?username=chief..." is not taken for the probe. It falls
    // to the second branch by its credentials, while "/camera?id=1&size=320x240" has none and gets
    // the picture.
    if (r.target == "/") {
        c.respond(200, "<html>login</html>");
    } else if (carriesSecret(r)) {
        c.respond(200, "<a href=\"/camera?id=1\">Камера</a>");
    } else {
        c.respond(200, jpegfix::makeColourJpeg(64, 48), {{"Signal", "1"}});
    }
}

// Cases of this process so far: a CA added to the trusted roots after the first certificate
// chain of the process was built is not seen by it under Wine.
int casesInProcess = 0;

// The members set the scene for each case: certificates, the trusted CA and the scripted server
// exist before SetUp runs, and a case adds a relay that presents the certificate it wants to test.
class HttpsWindowsTest : public ::testing::Test {
  protected:
    // The counter is compared before it is raised: the first case sees 0 and runs, the second sees
    // 1 and is skipped. Skipped cases are counted too.
    void SetUp() override {
        if (casesInProcess++ > 0) {
            GTEST_SKIP() << "needs a process of its own, since the CA it trusts is its own; ctest "
                            "runs every case alone";
        }
        ASSERT_TRUE(files.ok()) << "the host's openssl made no test certificates (Wine only)";
        // The CA was added to the trusted roots when the fixture was constructed, so this merely
        // checks the result before any connection is made.
        ASSERT_TRUE(trusted.ok());
    }
    // The server behind a relay that shows `served`; WinHTTP checks the name "localhost".
    std::shared_ptr<net::HttpConnection> connectThrough(const TlsRelay& relay) const {
        return net::connect(net::openSession(L"Ovisto"), L"https://localhost", relay.port());
    }
    // Gives the host and port form in which a refusal names the server and under which its pin is
    // remembered.
    std::string serverName(const TlsRelay& relay) const {
        return "localhost:" + std::to_string(relay.port());
    }
    // Looks through the requests received since the fixture was built, so one leaked request fails
    // a check made much later in the same case.
    bool anySecretArrived() const {
        for (const ScriptedRequest& r : server.requests()) {
            if (carriesSecret(r)) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters: `trusted` is built from files.caFile(), so `files` has
    // to be declared, and thus constructed, before it.
    TlsFiles files;
    TrustedTestCa trusted{files.caFile()};
    ScriptedServer server{answer};
};

TEST_F(HttpsWindowsTest, AnUnknownKeyIsAskedAboutAndOnlyTheProbeReachedTheServer) {
    const CertificateFiles served = files.caSigned("camera", "DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(files.ok());
    // The relay handles TLS with the given certificate and passes requests on to the scripted
    // server, which can therefore record them as plain targets.
    TlsRelay relay(served, server.port());
    ASSERT_TRUE(relay.ready());

    auto connection = connectThrough(relay);
    const Fetched page = fetch(connection, kListTarget);
    EXPECT_FALSE(page.received);
    // Even with a valid chain and name, a key that was never pinned stops the request. The error
    // is 60, as for an unverified certificate, and the kind of refusal tells the two apart.
    EXPECT_EQ(page.error, 60u);
    const auto refusal = net::lastTlsRefusal(*connection);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, net::TlsRefusalKind::NewKey);
    EXPECT_EQ(refusal->server, serverName(relay));
    EXPECT_EQ(refusal->certificate.pin, opensslPin(served.certificate));
    EXPECT_EQ(refusal->certificate.subject, "CN = camera");
    const std::string& issuer = refusal->certificate.issuer;
    // rfind with position 0 can match at the start alone, so this is a prefix test. The part
    // between this prefix and the ending checked next is left open.
    EXPECT_EQ(issuer.rfind("O = Ovisto tests, OU = ovisto-test-", 0), 0u) << issuer;
    // The expected ending, ", CN = Ovisto Test CA", is 21 characters long.
    EXPECT_EQ(issuer.substr(issuer.size() - 21), ", CN = Ovisto Test CA") << issuer;
    EXPECT_EQ(refusal->certificate.names, (std::vector<std::string>{"localhost", "127.0.0.1"}));
    // The system accepts the certificate; the key being new is the sole reason for the refusal.
    EXPECT_TRUE(refusal->problems.empty());
    const auto seen = server.requests();
    // The fatal check comes first because seen[0] would be out of range if no request had arrived.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/");

    // The refused connection sends nothing more, and asks nothing more.
    const long probes = net::tlsHandshakes();
    // The first refusal is remembered by the connection. The same error comes back while the
    // handshake and request counts stand still, so the answer was given without going to the
    // network.
    EXPECT_EQ(fetch(connection, kListTarget).error, 60u);
    EXPECT_EQ(net::tlsHandshakes(), probes);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(anySecretArrived());
}

TEST_F(HttpsWindowsTest, APinnedKeyLetsEveryRequestGoAfterOneProbe) {
    const CertificateFiles served = files.caSigned("camera", "DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(files.ok());
    TlsRelay relay(served, server.port());
    ASSERT_TRUE(relay.ready());

    auto connection = connectThrough(relay);
    // The pin has to be in place before the first fetch, since that is when the probe compares the
    // key.
    net::setPinnedKey(*connection, opensslPin(served.certificate));
    const long probes = net::tlsHandshakes();
    const Fetched page = fetch(connection, kListTarget);
    EXPECT_TRUE(page.received) << page.error;
    // The whole body is compared, so the non-ASCII camera name must arrive byte for byte.
    EXPECT_EQ(page.body, "<a href=\"/camera?id=1\">Камера</a>");
    for (int i = 0; i < 5; ++i) {
        const Fetched frame = fetch(connection, L"/camera?id=1&size=320x240");
        ASSERT_EQ(frame.status, 200) << i;
        ASSERT_EQ(frame.body.substr(0, 2), "\xFF\xD8") << i;
    }
    // On this platform the counter rises by one for the probe, and the five frames after the list
    // add nothing to it.
    EXPECT_EQ(net::tlsHandshakes() - probes, 1);
    EXPECT_FALSE(net::lastTlsRefusal(*connection).has_value());
    const auto seen = server.requests();
    // Seven requests: one probe, one list and five frames.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].target, "/");  // the probe, before anything of the user's
    EXPECT_TRUE(carriesSecret(seen[1]));
}

TEST_F(HttpsWindowsTest, AnotherKeyThanThePinnedOneIsRefusedBeforeAnythingOfTheUsersGoes) {
    // Both certificates come from the trusted CA and name "localhost", so the key is the one thing
    // that can cause this refusal.
    const CertificateFiles old = files.caSigned("old", "DNS:localhost");
    const CertificateFiles served = files.caSigned("camera", "DNS:localhost");
    ASSERT_TRUE(files.ok());
    TlsRelay relay(served, server.port());
    ASSERT_TRUE(relay.ready());

    auto connection = connectThrough(relay);
    net::setPinnedKey(*connection, opensslPin(old.certificate));
    const Fetched page = fetch(connection, kListTarget);
    EXPECT_FALSE(page.received);
    // A changed key has an error of its own, 90, unlike the 60 of an unknown key.
    EXPECT_EQ(page.error, 90u);
    const auto refusal = net::lastTlsRefusal(*connection);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, net::TlsRefusalKind::KeyChanged);
    EXPECT_EQ(refusal->knownPin, opensslPin(old.certificate));
    EXPECT_EQ(refusal->certificate.pin, opensslPin(served.certificate));
    // The one request is the probe, which has to go out before the key can be compared.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(anySecretArrived());
}

// The pin read through Windows must equal the one openssl computes for both kinds of key, or a pin
// taken from one would not match on the other.
TEST_F(HttpsWindowsTest, TheKeyIsPinnedAsOpenSslPinsItForEcAndRsaKeys) {
    struct Case {
        const char* what;
        bool rsa;
    };
    for (const Case c : {Case{"P-256", false}, Case{"RSA 2048", true}}) {
        CertificateRequest request;
        request.commonName = "camera";
        request.altNames = "DNS:localhost";
        request.rsa = c.rsa;
        // The two rounds use different names for their certificates, so the second does not reuse
        // the files of the first.
        const CertificateFiles served = files.issue(c.rsa ? "rsa" : "ec", request);
        ASSERT_TRUE(files.ok()) << c.what;
        TlsRelay relay(served, server.port());
        ASSERT_TRUE(relay.ready()) << c.what;
        auto connection = connectThrough(relay);
        // Nothing is pinned here, so the fetch is expected to fail, and the refusal it leaves is
        // the source of the pin.
        EXPECT_FALSE(fetch(connection, kListTarget).received) << c.what;
        const auto refusal = net::lastTlsRefusal(*connection);
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(refusal->certificate.pin, opensslPin(served.certificate)) << c.what;
        EXPECT_TRUE(net::isKeyPin(refusal->certificate.pin)) << c.what;
    }
}

TEST_F(HttpsWindowsTest, AServerNoCaVouchesForIsShownAndRefusedWhateverItsKey) {
    TlsFiles otherCa;  // a CA nobody trusts
    ASSERT_TRUE(otherCa.ok());
    // The times are written as year, month, day, hour, minute, second and Z for UTC: a validity
    // from 1 January 2020 to 1 January 2021, wholly in the past.
    const std::string past = "20200101000000Z";
    const std::string pastEnd = "20210101000000Z";
    // The problems and names are compared as whole vectors, so an extra problem or a different
    // order of names fails as well.
    struct Case {
        const char* what;
        CertificateFiles served;
        std::vector<Problem> problems;
        std::vector<std::string> names;
    };
    // Apart from the self-signed row, each certificate has one thing wrong: its issuer, its dates
    // or its name. The expired row fills CertificateRequest by position, so it depends on the
    // order of that struct's members.
    const std::vector<Case> cases = {
        {"self-signed",
         files.selfSigned("self"),
         {Problem::SelfSigned},
         {"127.0.0.1", "localhost"}},
        {"a CA the system does not hold",
         otherCa.caSigned("unknown", "DNS:localhost"),
         {Problem::UnknownIssuer},
         {"localhost"}},
        {"expired",
         files.issue("expired", {"camera", "DNS:localhost", past, pastEnd}),
         {Problem::Expired},
         {"localhost"}},
        {"another name",
         files.caSigned("elsewhere", "DNS:camera.example"),
         {Problem::OtherName},
         {"camera.example"}},
    };
    // The certificates are issued while the table is being built, so both makers are checked after
    // it and before the first relay starts.
    ASSERT_TRUE(files.ok());
    ASSERT_TRUE(otherCa.ok());
    for (const Case& c : cases) {
        TlsRelay relay(c.served, server.port());
        ASSERT_TRUE(relay.ready()) << c.what;
        const std::string pin = opensslPin(c.served.certificate);
        // Unknown, and then with its own key pinned as if the user had trusted it: the probe
        // that fetched the certificate to show it left nothing that a request could go on.
        for (const bool pinned : {false, true}) {
            // A new connection is made for each value of `pinned`, since a connection keeps its
            // refusal and would answer the second fetch from it.
            auto connection = connectThrough(relay);
            if (pinned) {
                net::setPinnedKey(*connection, pin);
            }
            const Fetched page = fetch(connection, kListTarget);
            EXPECT_FALSE(page.received) << c.what << pinned;
            // With `pinned` true the key matches exactly and the result is still 60: a pin does
            // not replace the missing CA here, unlike for the self-signed server in the other
            // HTTPS tests.
            EXPECT_EQ(page.error, 60u) << c.what << pinned;
            const auto refusal = net::lastTlsRefusal(*connection);
            ASSERT_TRUE(refusal.has_value()) << c.what << pinned;
            EXPECT_EQ(refusal->kind, net::TlsRefusalKind::CaRequired) << c.what << pinned;
            EXPECT_EQ(refusal->server, serverName(relay)) << c.what;
            EXPECT_EQ(refusal->certificate.pin, pin) << c.what;
            EXPECT_EQ(refusal->problems, c.problems) << c.what;
            EXPECT_EQ(refusal->certificate.names, c.names) << c.what;
            // The known pin is reported even though the key matches it, and is empty when none was
            // set.
            EXPECT_EQ(refusal->knownPin, pinned ? pin : "") << c.what;
        }
    }
    EXPECT_FALSE(anySecretArrived());
    // Stricter than the check above: a request without credentials, such as one for a frame, would
    // fail here too.
    for (const ScriptedRequest& r : server.requests()) {
        EXPECT_EQ(r.target, "/");
    }
}

// ----- the connection worker -----

class HttpsWindowsWorkerTest : public HttpsWindowsTest {
  protected:
    // A skip in the base SetUp returns from that function alone, so control comes back here and
    // the skip has to be noticed before going on.
    void SetUp() override {
        HttpsWindowsTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Clears trust held by the process, so that the server's key counts as unknown when the
        // worker first meets it.
        net::forgetTrustOfThisRun();
    }
    // The settings are written together under frameLock, as the worker reads them from its own
    // side. Host and scheme match what the relay's certificate names.
    void pointAt(const TlsRelay& relay) {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.host = L"HTTPS://localhost";
        app.settings.port = relay.port();
        app.settings.username = L"chief";
        app.settings.password = L"s3cret";
        app.settings.timeout = 5000;
    }
    std::size_t cameraCount() const {
        boost::mutex::scoped_lock lock(app.frameLock);
        return app.cameras.size();
    }
    bool waiting() const { return !app.connecting; }

    AppFixture fx;
    OvistoApp& app = fx.app;
};

TEST_F(HttpsWindowsWorkerTest, AsksAboutAnUnknownKeyTrustsItAndRemembersIt) {
    const CertificateFiles served = files.caSigned("camera", "DNS:localhost");
    ASSERT_TRUE(files.ok());
    TlsRelay relay(served, server.port());
    ASSERT_TRUE(relay.ready());
    pointAt(relay);
    const std::string name = serverName(relay);

    std::optional<net::TlsRefusal> asked;
    fx.onTrustQuestion = [&](const net::TlsRefusal& r) {
        asked = r;
        return false;
    };
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return waiting(); }));
    // The status for a new key differs from the one for a server without a CA, and this one goes
    // with a question to the user.
    EXPECT_EQ(fx.status(), kNewKeyStatus);
    EXPECT_EQ(fx.trustQuestions, 1);
    EXPECT_EQ(fx.settingsRequests, 0);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->kind, net::TlsRefusalKind::NewKey);
    EXPECT_EQ(asked->server, name);
    // Checked while the answer is still no: the question was raised from the probe alone.
    EXPECT_FALSE(anySecretArrived());

    fx.onTrustQuestion = [](const net::TlsRefusal&) { return true; };
    requestReconnect();
    // One camera is what the scripted list contains. The count was not 1 after the declined cycle,
    // so this cannot be met before the new cycle has fetched the list.
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 1; }));
    EXPECT_EQ(fx.trustQuestions, 2);
    EXPECT_EQ(net::lookUpKnownPin(name), opensslPin(served.certificate));
    // Confirms that the credentials do travel once the key is trusted, which gives the earlier
    // negative check its meaning.
    EXPECT_TRUE(anySecretArrived());

    // Later cycles ask nothing.
    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 1; }));
    EXPECT_EQ(fx.trustQuestions, 2);
}

TEST_F(HttpsWindowsWorkerTest, ASelfSignedServerIsSaidAndLoggedNotAskedAbout) {
    const CertificateFiles served = files.selfSigned("self");
    ASSERT_TRUE(files.ok());
    TlsRelay relay(served, server.port());
    ASSERT_TRUE(relay.ready());
    pointAt(relay);

    // The capture starts before the worker so that the log line about the refusal falls inside it;
    // finish() hands over the text.
    StdoutCapture capture;
    startConnectionWorker();
    // The status is part of the condition because waiting() by itself does not show that the
    // refusal has been handled.
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && fx.status() == kCaRequiredStatus; }));
    const std::string out = capture.finish();
    // Trusting the key could not help with a missing CA, as the pinned rounds above show, so no
    // question is put and the settings dialog stays closed.
    EXPECT_EQ(fx.trustQuestions, 0);
    EXPECT_EQ(fx.settingsRequests, 0);
    EXPECT_EQ(cameraCount(), 0u);
    EXPECT_NE(out.find("HTTPS server " + serverName(relay) +
                       " refused: no certificate authority of the system vouches for its "
                       "certificate (self-signed)"),
              std::string::npos)
        << out;
    // The log also gives the pin of the refused key, which lets a user compare it with the
    // server's certificate.
    EXPECT_NE(out.find(opensslPin(served.certificate)), std::string::npos) << out;
    EXPECT_FALSE(anySecretArrived());
    // Nothing is retried by itself.
    const std::size_t seen = server.requestCount();
    // The event loop keeps running during this pause, so a timer that started another attempt
    // would raise the request count.
    fx.runFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.requestCount(), seen);
}

}  // namespace
