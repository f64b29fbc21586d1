// HTTPS against the demo server on loopback: CA verification through SSL_CERT_FILE and
// SSL_CERT_DIR, refused certificates with nothing sent, pinned keys, a changed key, keep-alive
// handshakes, a tunnel through tinyproxy, and the connection worker asking the user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/ovisto_app.h"
#include "net/camera_list.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/known_servers.h"
#include "platform/timer.h"
#include "support/app_fixture.h"
#include "support/demo_server_process.h"
#include "support/http_fetch.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"
#include "support/tls_files.h"
#include "support/waiting.h"

namespace {

// The target carries a user name, so a request that leaked in the clear would show it: the
// tinyproxy case searches the proxy's log for "username=".
const std::wstring kListTarget = L"/?username=chief&password=";

// Opens a new session on every call. A case whose connections must share session settings, such as
// a proxy, opens one session and calls net::connect itself.
std::shared_ptr<net::HttpConnection> connectTo(const std::wstring& host, std::uint16_t port) {
    return net::connect(net::openSession(L"Ovisto"), host, port);
}

// What reached the demo server, asked over a connection that trusts its key.
std::string serverStats(std::uint16_t port, const std::string& pin) {
    // The pin is set before the fetch because the servers asked here are mostly ones the client
    // has just refused. The callers expect "pages 0" in the answer, so the /stats request does not
    // count itself as a page.
    auto connection = connectTo(L"https://127.0.0.1", port);
    net::setPinnedKey(*connection, pin);
    return fetch(connection, L"/stats").body;
}

// A received answer is not enough, since an error page is received too: the body must link to a
// camera whose id begins with 1.
bool listedCameras(const Fetched& page) {
    return page.received && page.body.find("<a href=\"/camera?id=1") != std::string::npos;
}

class HttpsTest : public ::testing::Test {
  protected:
    // Proxy variables inherited from the shell could send the loopback requests elsewhere, so they
    // are removed before any session is opened. A failed ASSERT in SetUp keeps the test body from
    // running.
    void SetUp() override {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        ASSERT_TRUE(files.ok()) << "the openssl tool could not make the test certificates";
    }
    // GoogleTest builds a fixture object per test, so certificates issued through this member are
    // not shared between cases.
    TlsFiles files;
};

TEST_F(HttpsTest, ACaVerifiedServerNeedsNoPinAndAnyOtherIsRefusedBeforeTheRequest) {
    // This certificate names both the address and "localhost", because the rows below connect by
    // either. The other one names neither, so its row has the right CA and can fail on the name
    // alone.
    const CertificateFiles good = files.caSigned("camera", "IP:127.0.0.1,DNS:localhost");
    const CertificateFiles otherName = files.caSigned("elsewhere", "DNS:camera.example");
    // SetUp checked this before these two certificates were issued, so it is asked again before
    // their paths are used.
    ASSERT_TRUE(files.ok());
    // nullopt stands for a variable without a value. The first two rows set one variable each, so
    // each way of naming the CA has to work without the other. `trusted` drives both checks in the
    // loop: the page must be listed when it is true, and a refusal must be recorded when it is
    // false.
    struct Case {
        const char* what;
        const CertificateFiles* served;
        std::optional<std::string> certFile;
        std::optional<std::string> certDir;
        const wchar_t* host;
        bool trusted;
    } cases[] = {
        {"CA file", &good, files.caFile(), std::nullopt, L"https://127.0.0.1", true},
        {"CA folder", &good, std::nullopt, files.caFolder(), L"HTTPS://localhost", true},
        {"the system store alone", &good, std::nullopt, std::nullopt, L"https://127.0.0.1", false},
        {"another name", &otherName, files.caFile(), std::nullopt, L"https://127.0.0.1", false},
    };
    for (const Case& c : cases) {
        // Each row gets a server process of its own, so a page counted in one row cannot show up
        // in the "pages 0" check of another.
        DemoServerProcess demo({"--cert", c.served->certificate, "--key", c.served->key});
        ASSERT_NE(demo.port(), 0) << c.what;
        // The variables are set before the session is opened and last until the end of the round.
        // They still hold during serverStats below, which therefore depends on its pin.
        ScopedEnv file("SSL_CERT_FILE", c.certFile), dir("SSL_CERT_DIR", c.certDir);
        auto connection = connectTo(c.host, demo.port());
        const Fetched page = fetch(connection, kListTarget);
        // The refusal is kept by the connection, so it is read from the same one that made the
        // fetch.
        const auto refusal = net::lastTlsRefusal(*connection);
        EXPECT_EQ(listedCameras(page), c.trusted) << c.what;
        EXPECT_EQ(refusal.has_value(), !c.trusted) << c.what;
        if (refusal) {
            // An unverified certificate is reported as error 60; a key that differs from the pin
            // gives 90 in the changed-key case.
            EXPECT_EQ(page.error, 60u) << c.what;
            EXPECT_EQ(refusal->kind, net::TlsRefusalKind::Untrusted) << c.what;
            // opensslPin works from the certificate file, which gives a value to compare that does
            // not come from the handshake.
            EXPECT_EQ(refusal->certificate.pin, opensslPin(c.served->certificate)) << c.what;
            // Reaching the server with the pin taken from the refusal also shows that this pin is
            // usable as it stands.
            const std::string stats = serverStats(demo.port(), refusal->certificate.pin);
            EXPECT_NE(stats.find("pages 0\n"), std::string::npos) << c.what << "\n" << stats;
        }
    }
}

// Two connections are used: the first has no pin and collects the refusal, the second is pinned
// with what the refusal reported. The certificate has no CA behind it, so the pin is what lets the
// second one through.
TEST_F(HttpsTest, ASelfSignedServerIsRefusedUntilItsKeyIsPinnedThenFramesComeOnOneHandshake) {
    const CertificateFiles self = files.selfSigned("self");
    ASSERT_TRUE(files.ok());
    DemoServerProcess demo({"--cert", self.certificate, "--key", self.key});
    ASSERT_NE(demo.port(), 0);

    auto connection = connectTo(L"https://127.0.0.1", demo.port());
    EXPECT_FALSE(listedCameras(fetch(connection, kListTarget)));
    const auto refusal = net::lastTlsRefusal(*connection);
    ASSERT_TRUE(refusal.has_value());
    // The server is named as host and port without the scheme, the same form the worker cases use
    // to look up a known pin.
    EXPECT_EQ(refusal->server, "127.0.0.1:" + std::to_string(demo.port()));
    EXPECT_EQ(refusal->certificate.subject, "CN = 127.0.0.1");
    // Subject and issuer are equal because the certificate signed itself.
    EXPECT_EQ(refusal->certificate.issuer, "CN = 127.0.0.1");
    EXPECT_EQ(refusal->certificate.pin, opensslPin(self.certificate));
    // The end date depends on when the certificate was made, so its length is compared and not its
    // value: 23 characters, as in the sample.
    EXPECT_EQ(refusal->certificate.notAfter.size(), std::string("2027-01-19 13:00:00 UTC").size());
    // Nothing of the request went past the handshake.
    EXPECT_NE(serverStats(demo.port(), refusal->certificate.pin).find("pages 0\n"),
              std::string::npos);

    auto pinned = connectTo(L"https://127.0.0.1", demo.port());
    net::setPinnedKey(*pinned, refusal->certificate.pin);
    // The counter covers the whole process and already includes the refused attempt and
    // serverStats, so the difference from this point is what counts.
    const long handshakesBefore = net::tlsHandshakes();
    EXPECT_TRUE(listedCameras(fetch(pinned, kListTarget)));
    // With the list before it this makes 21 requests on one connection. A server or client that
    // closed it between frames would push the handshake difference above 1.
    for (int i = 0; i < 20; ++i) {
        const Fetched frame = fetch(pinned, L"/camera?id=1&size=320x240");
        ASSERT_EQ(frame.status, 200) << i;
        // FF D8 is the marker that opens every JPEG. A body shorter than two bytes gives a shorter
        // substring and fails the comparison without throwing.
        ASSERT_EQ(frame.body.substr(0, 2), "\xFF\xD8") << i;
    }
    EXPECT_EQ(net::tlsHandshakes() - handshakesBefore, 1) << "keep-alive: one handshake";
    EXPECT_FALSE(net::lastTlsRefusal(*pinned).has_value());
}

TEST_F(HttpsTest, TheDemoServerMakesACertificateOfItsOwnAtStart) {
    std::string pins[2];
    // The loop variable is a reference, so each round stores its pin in the array for the
    // comparison after the loop.
    for (std::string& pin : pins) {
        DemoServerProcess demo({"--tls"});
        ASSERT_NE(demo.port(), 0);
        auto connection = connectTo(L"https://localhost", demo.port());
        // The unpinned fetch has to come first: the key is made at start, so the refusal is where
        // the test learns its pin.
        EXPECT_FALSE(listedCameras(fetch(connection, kListTarget)));
        const auto refusal = net::lastTlsRefusal(*connection);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->certificate.subject, "O = Ovisto demo, CN = 127.0.0.1");
        pin = refusal->certificate.pin;
        auto pinned = connectTo(L"https://localhost", demo.port());
        net::setPinnedKey(*pinned, pin);
        EXPECT_TRUE(listedCameras(fetch(pinned, kListTarget)));
    }
    EXPECT_NE(pins[0], pins[1]) << "every start makes a key of its own";
}

TEST_F(HttpsTest, APinnedServerWithAnotherKeyIsRefusedEvenWhenACaVouchesForIt) {
    const CertificateFiles old = files.selfSigned("old");
    // The CA signs this certificate for the very address used, and SSL_CERT_FILE names that CA.
    // Nothing but the pin can then cause the refusal.
    const CertificateFiles swapped = files.caSigned("swapped", "IP:127.0.0.1");
    ASSERT_TRUE(files.ok());
    const std::string oldPin = opensslPin(old.certificate);
    ScopedEnv file("SSL_CERT_FILE", files.caFile()), dir("SSL_CERT_DIR", std::nullopt);
    DemoServerProcess demo({"--cert", swapped.certificate, "--key", swapped.key});
    ASSERT_NE(demo.port(), 0);

    auto connection = connectTo(L"https://127.0.0.1", demo.port());
    net::setPinnedKey(*connection, oldPin);
    const Fetched page = fetch(connection, kListTarget);
    EXPECT_FALSE(page.received);
    EXPECT_EQ(page.error, 90u);
    const auto refusal = net::lastTlsRefusal(*connection);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, net::TlsRefusalKind::KeyChanged);
    // The refusal carries both keys, the pinned one and the one the server showed, which is what a
    // question to the user needs.
    EXPECT_EQ(refusal->knownPin, oldPin);
    EXPECT_EQ(refusal->certificate.pin, opensslPin(swapped.certificate));
    // Without the pin the same server is simply CA-verified.
    auto unpinned = connectTo(L"https://127.0.0.1", demo.port());
    EXPECT_TRUE(listedCameras(fetch(unpinned, kListTarget)));
    // One page is counted for two list requests: the unpinned one arrived and the pinned one did
    // not. The newline in the search keeps "pages 10" from matching.
    EXPECT_NE(fetch(unpinned, L"/stats").body.find("pages 1\n"), std::string::npos);
}

TEST_F(HttpsTest, GoesThroughTinyproxyByConnectWithTheSameChecks) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.ready());
    const CertificateFiles self = files.selfSigned("self");
    ASSERT_TRUE(files.ok());
    DemoServerProcess demo({"--cert", self.certificate, "--key", self.key});
    ASSERT_NE(demo.port(), 0);
    // The proxy belongs to the session, so both connections below are made from this one;
    // connectTo would open a session without it.
    auto session = net::openSession(L"Ovisto");
    const std::string proxy = tinyproxy.url();
    // The URL is widened character by character, which is right for ASCII text.
    net::setSessionProxy(*session, {std::wstring(proxy.begin(), proxy.end()), L""});

    auto refused = net::connect(session, L"https://127.0.0.1", demo.port());
    EXPECT_FALSE(listedCameras(fetch(refused, kListTarget)));
    ASSERT_TRUE(net::lastTlsRefusal(*refused).has_value());

    auto pinned = net::connect(session, L"https://127.0.0.1", demo.port());
    net::setPinnedKey(*pinned, opensslPin(self.certificate));
    EXPECT_TRUE(listedCameras(fetch(pinned, kListTarget)));
    const Fetched frame = fetch(pinned, L"/camera?id=2&size=160x120");
    EXPECT_EQ(frame.body.substr(0, 2), "\xFF\xD8");
    // A list, a frame and this request went over the pinned connection, yet the count is 1: frames
    // are not counted as pages, and the refused list never arrived.
    EXPECT_NE(fetch(pinned, L"/stats").body.find("pages 1\n"), std::string::npos);
    // The proxy saw tunnels only, never a request of ours in the clear.
    const std::string log = tinyproxy.log();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(demo.port())), std::string::npos)
        << log;
    EXPECT_EQ(log.find("username="), std::string::npos) << log;
}

// ----- the connection worker -----

class HttpsWorkerTest : public HttpsTest {
  protected:
    // The skip returns before any certificate is made. The base SetUp is hidden by this override
    // and has to be called by name.
    void SetUp() override {
        if (!fx.firstInProcess) {
            GTEST_SKIP() << "needs a process of its own; ctest runs every case alone";
        }
        HttpsTest::SetUp();
        // The known_servers file is then written under the temporary folder, away from the user's
        // own configuration. This must happen before the worker starts.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    // The worker reads the settings while the test runs, so they are changed together under
    // frameLock. The upper-case scheme must be accepted as well.
    void pointAt(std::uint16_t port) {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.host = L"HTTPS://127.0.0.1";
        app.settings.port = port;
        app.settings.timeout = 5000;
    }
    // Locking in a const method works because `app` is a reference, and constness does not reach
    // through it.
    std::size_t cameraCount() const {
        boost::mutex::scoped_lock lock(app.frameLock);
        return app.cameras.size();
    }
    // This can still be true from the previous cycle right after requestReconnect, so waits for a
    // new cycle add a condition that the old one did not meet.
    bool waiting() const { return !app.connecting; }
    // The demo server with that certificate (on `port`, or one of its own), pointed at.
    std::unique_ptr<DemoServerProcess> serveWith(const CertificateFiles& c,
                                                 std::uint16_t port = 0) {
        // Without --port the server picks its own port; a given one lets a second server take the
        // place of a stopped one. The settings are pointed at it even if it failed to start, so
        // callers check port() afterwards.
        std::vector<std::string> options{"--cert", c.certificate, "--key", c.key};
        if (port != 0) {
            options.insert(options.end(), {"--port", std::to_string(port)});
        }
        auto demo = std::make_unique<DemoServerProcess>(options);
        pointAt(demo->port());
        return demo;
    }

    // Members are destroyed in reverse order, so the folder outlives the application fixture.
    // `app` is bound to a part of `fx` and must stay declared after it.
    TempDir config;
    AppFixture fx;
    OvistoApp& app = fx.app;
};

TEST_F(HttpsWorkerTest, AsksOnceTrustsAndRemembersThenRefusesAChangedKey) {
    const CertificateFiles first = files.selfSigned("first");
    ASSERT_TRUE(files.ok());
    auto demo = serveWith(first);
    ASSERT_NE(demo->port(), 0);
    const std::uint16_t port = demo->port();
    const std::string server = "127.0.0.1:" + std::to_string(port);

    // Not trusted: the worker says so, asks, and waits without the settings dialog.
    std::optional<net::TlsRefusal> asked;
    // Returning false declines the key. The refusal is copied out so that it can be checked after
    // the cycle has ended.
    fx.onTrustQuestion = [&](const net::TlsRefusal& r) {
        asked = r;
        return false;
    };
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return waiting(); }));
    EXPECT_EQ(fx.status(), kUntrustedStatus);
    EXPECT_EQ(fx.trustQuestions, 1);
    EXPECT_EQ(fx.settingsRequests, 0);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->server, server);
    // An empty string means that no pin is stored: declining leaves no trace.
    EXPECT_EQ(net::lookUpKnownPin(server), "");

    // Trusted: remembered, and a new cycle gets the cameras at once.
    fx.onTrustQuestion = [](const net::TlsRefusal&) { return true; };
    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 4; }));
    // The count goes from 1 to 2 because the declined key was not remembered and had to be asked
    // about again.
    EXPECT_EQ(fx.trustQuestions, 2);
    EXPECT_EQ(net::lookUpKnownPin(server), opensslPin(first.certificate));
    const std::string known = config.file("ovisto/known_servers");
    struct stat info {};
    ASSERT_EQ(stat(known.c_str(), &info), 0);
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, readable and
    // writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(config.file("ovisto").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Later cycles ask nothing.
    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && cameraCount() == 4; }));
    EXPECT_EQ(fx.trustQuestions, 2);

    // Another key on the same address: refused, asked with both keys, nothing reaches it.
    demo.reset();
    const CertificateFiles second = files.selfSigned("second");
    // The old process is ended first because the new one needs its port; pins are stored by host
    // and port, so a different port would look like an unknown server.
    const auto swapped = serveWith(second, port);
    ASSERT_EQ(swapped->port(), port);
    fx.onTrustQuestion = [&](const net::TlsRefusal& r) {
        asked = r;
        return false;
    };
    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return waiting() && fx.trustQuestions == 3; }));
    EXPECT_EQ(fx.status(), kKeyChangedStatus);
    // The four cameras of the earlier cycles are dropped when the key is refused.
    EXPECT_EQ(cameraCount(), 0u);
    EXPECT_EQ(asked->kind, net::TlsRefusalKind::KeyChanged);
    EXPECT_EQ(asked->knownPin, opensslPin(first.certificate));
    EXPECT_EQ(asked->certificate.pin, opensslPin(second.certificate));
    // A declined change leaves the stored pin as it was, so the next cycle would again compare
    // with the first key.
    EXPECT_EQ(net::lookUpKnownPin(server), opensslPin(first.certificate));
    EXPECT_NE(serverStats(port, opensslPin(second.certificate)).find("pages 0\n"),
              std::string::npos);
}

TEST_F(HttpsWorkerTest, AKeyThatChangesWhileFramesRunStopsThemAndAsks) {
    const CertificateFiles first = files.selfSigned("first");
    const CertificateFiles second = files.selfSigned("second");
    ASSERT_TRUE(files.ok());
    auto demo = serveWith(first);
    ASSERT_NE(demo->port(), 0);
    const std::uint16_t port = demo->port();
    {
        // The inner block releases frameLock before the worker is started.
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 10;
    }
    fx.onTrustQuestion = [](const net::TlsRefusal&) { return true; };
    startConnectionWorker();
    // A frame together with an empty status shows that streaming is under way, so the key change
    // below hits the frame requests and not the first connection.
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && fx.status().empty(); }));
    ASSERT_EQ(fx.trustQuestions, 1);

    // The recorder is replaced by one with another key while frames stream.
    std::optional<net::TlsRefusal> asked;
    fx.onTrustQuestion = [&](const net::TlsRefusal& r) {
        asked = r;
        return false;
    };
    demo.reset();
    const auto swapped = serveWith(second, port);
    ASSERT_EQ(swapped->port(), port);
    // Waiting for the second question passes over the moments between the two servers, when
    // connections may simply fail.
    ASSERT_TRUE(fx.runUntil([&] { return fx.trustQuestions == 2 && waiting(); }));
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->kind, net::TlsRefusalKind::KeyChanged);
    EXPECT_EQ(fx.status(), kKeyChangedStatus);
    // With the frame timer stopped, nothing is left to request frames from the new server.
    EXPECT_FALSE(platform::isTimerRunning(fx.window, kFrameTimerId));

    // Refused: frames stay stopped, so no handshake at the frame rate and the question's
    // status stays; nothing reached the new server.
    const long handshakes = net::tlsHandshakes();
    // The handshake count is taken before this pause and compared before serverStats runs, since
    // that call makes a handshake of its own.
    fx.runFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(net::tlsHandshakes(), handshakes);
    EXPECT_EQ(fx.status(), kKeyChangedStatus);
    EXPECT_EQ(fx.trustQuestions, 2);
    EXPECT_NE(serverStats(port, opensslPin(second.certificate)).find("pages 0\n"),
              std::string::npos);
}

}  // namespace
