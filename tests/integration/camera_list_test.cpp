// fetchCameraList against scripted servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ovisto_app.h"
#include "net/camera_list.h"
#include "net/http.h"
#include "support/app_config.h"
#include "support/scripted_server.h"
#include "support/stdout_capture.h"

namespace {

using namespace std::chrono_literals;

// "Камера" in windows-1251.
const std::string kCameraCp1251 = "\xCA\xE0\xEC\xE5\xF0\xE0";

// Each test gets its own OvistoApp, and the global theApp points at it for the length of the test.
// The destructor body clears theApp before the members are destroyed, so the global does not
// outlive the object it names.
class CameraListTest : public ::testing::Test {
  protected:
    // No worker threads run here, so the object can go with the test.
    CameraListTest() : owned(std::make_unique<OvistoApp>(nullptr, 1)), app(owned.get()) {
        theApp = app;
    }
    ~CameraListTest() override { theApp = nullptr; }

    // Puts a connection to the scripted server into the application, where fetchCameraList finds
    // it. The connection is made before the session is moved away, since connect still needs it.
    // Both fields change under one hold of frameLock.
    void connectTo(const ScriptedServer& server, std::shared_ptr<net::HttpSession> session = {}) {
        if (!session) {
            session = net::openSession(L"Ovisto");
        }
        boost::mutex::scoped_lock lock(app->frameLock);
        app->httpConnection = net::connect(session, L"127.0.0.1", server.port());
        app->httpSession = std::move(session);
    }

    // The text is copied while frameLock is held, so the caller can compare it after the lock is
    // released.
    std::wstring status() {
        boost::mutex::scoped_lock lock(app->frameLock);
        return app->statusText;
    }

    // The order of these members matters: config is set up before the application is constructed
    // and goes after it, and app is initialised from owned, so it must follow it.
    ScopedConfigFile config;
    std::unique_ptr<OvistoApp> owned;
    OvistoApp* app = nullptr;
};

// Answers any request with status 200 and the same body. The body is captured by value because the
// handler is kept by the server after this function has returned.
ScriptedHandler page(std::string body) {
    return [body](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, body); };
}

TEST_F(CameraListTest, AsksWithTheEncodedCredentialsAndParsesTheDecodedPage) {
    ScriptedServer server(page("<html><a href=\"/frame?c=1\">" + kCameraCp1251 +
                               " 1</a><br><a href=\"/frame?c=2&amp;q\">" + kCameraCp1251 +
                               " 2</a></html>"));
    connectTo(server);
    Settings settings = app->settings;
    settings.username = L"Иван Петров";
    settings.password = L"a&b=c #%";

    // The stale entry shows that a fetch replaces the list and does not add to it.
    CameraList cameras = {{L"stale", L"/stale"}};
    fetchCameraList(settings, cameras);

    // The names come out of windows-1251 as wide text, while "&amp;" in a link stays exactly as
    // the page has it.
    const CameraList expected = {{L"Камера 1", L"/frame?c=1"}, {L"Камера 2", L"/frame?c=2&amp;q"}};
    EXPECT_EQ(cameras, expected);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Credentials go out as UTF-8 with percent escapes, unlike the page's own encoding: "И" is the
    // bytes D0 98, so %D0%98. A space is %20, not a plus, and "&", "=", "#" and "%" inside the
    // password are escaped so that they cannot split the query.
    EXPECT_EQ(seen[0].target,
              "/?username=%D0%98%D0%B2%D0%B0%D0%BD%20%D0%9F%D0%B5%D1%82%D1%80%D0%BE%D0%B2"
              "&password=a%26b%3Dc%20%23%25");
    EXPECT_EQ(seen[0].header("User-Agent"), "Ovisto");
}

TEST_F(CameraListTest, WritesTheProgressLineOnlyAtLevelThree) {
    ScriptedServer server(page("<a href=\"/a\">A</a>"));
    connectTo(server);
    // Three is a threshold: level 4 prints the line as well, 0 and 2 do not. The list itself is
    // fetched at every level tried.
    for (int level : {0, 2, 3, 4}) {
        app->logLevel = level;
        CameraList cameras;
        StdoutCapture capture;
        fetchCameraList(app->settings, cameras);
        const std::string out = capture.finish();
        EXPECT_EQ(out, level >= 3 ? "Get camera's list\n" : "") << level;
        EXPECT_EQ(cameras.size(), 1u);
    }
}

TEST_F(CameraListTest, EveryFailureEmptiesTheDestination) {
    struct Case {
        const char* what;
        ScriptedHandler handler;  // none: no connection at all
        // Looked at only when handler is empty; it tells a connection that is refused from one
        // that was never made.
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {"no connection", nullptr},
        {"connection refused", nullptr, true},
        {"closed without an answer",
         [](const ScriptedRequest&, ScriptedConnection& c) { c.close(); }},
        {"error page without anchors",
         [](const ScriptedRequest&, ScriptedConnection& c) {
             c.respond(500, "<html>Internal error</html>");
         }},
        {"empty body", [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, ""); }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ScriptedServer> server;
        {
            // Each case starts without the previous case's connection and with a known status
            // text, so that an untouched status can be told from a rewritten one.
            boost::mutex::scoped_lock lock(app->frameLock);
            app->httpConnection.reset();
            app->statusText = L"before";
        }
        if (c.handler) {
            server = std::make_unique<ScriptedServer>(c.handler);
            connectTo(*server);
        } else if (c.refused) {
            auto session = net::openSession(L"Ovisto");
            std::uint16_t port = 0;
            {
                // This server lives only to the end of the block. Its port number is kept, so the
                // connection below aims at a port where the server no longer listens.
                ScriptedServer gone(nullptr);
                port = gone.port();
            }
            boost::mutex::scoped_lock lock(app->frameLock);
            app->httpConnection = net::connect(session, L"127.0.0.1", port);
        }
        // At level 3 the progress line is expected even without a connection, which shows that the
        // fetch was entered in each case.
        app->logLevel = 3;
        CameraList cameras = {{L"old", L"/old"}};
        StdoutCapture capture;
        fetchCameraList(app->settings, cameras);
        const std::string out = capture.finish();
        EXPECT_TRUE(cameras.empty()) << c.what;
        // Nothing is reported for these; the connection worker reports the empty list.
        EXPECT_EQ(out, "Get camera's list\n") << c.what;
        EXPECT_EQ(status(), L"before") << c.what;
    }
}

TEST_F(CameraListTest, ABodyCutShortIsReportedAndNoListAtAll) {
    // Part of the page is not the server's list: taking the cameras it happens to hold would
    // renumber them under the user, and the cycle is tried again instead.
    const std::string part = "<a href=\"/a\">A</a><a href=\"/b\">B</a><a href=\"/c\">C";
    // The handler refers to part by reference, so part has to be declared before the server. It
    // sends 50 bytes of a promised 5000, two whole anchors and an open third, and the close then
    // comes too early for a complete body.
    ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + part);
        c.sleepFor(200ms);
        c.close();
    });
    connectTo(server);
    CameraList cameras;
    StdoutCapture capture;
    cameras = {{L"Old", L"/old"}};
    // Unlike the failures in the test above, this one is reported: by its outcome, on standard
    // output and in the status text. The output is compared whole, so no progress line may appear
    // at the log level the application starts with.
    EXPECT_EQ(fetchCameraList(app->settings, cameras), ListOutcome::NoResponse);
    const std::string out = capture.finish();
    EXPECT_EQ(out, "Error 18 in WinHttpQueryDataAvailable.\n");
    EXPECT_EQ(status(), L"Сервер не доступен");
    EXPECT_TRUE(cameras.empty());
}

TEST_F(CameraListTest, AZeroByteDropsTheRestOfItsChunk) {
    // The length is given because the zero byte would otherwise end the string: 18 bytes for the
    // first anchor, 1 for the zero, 18 for the second.
    const std::string body = std::string("<a href=\"/a\">A</a>\0<a href=\"/b\">B</a>", 37);
    ScriptedServer server(page(body));
    connectTo(server);
    CameraList cameras;
    fetchCameraList(app->settings, cameras);
    const CameraList expected = {{L"A", L"/a"}};
    EXPECT_EQ(cameras, expected);
}

TEST_F(CameraListTest, ReadsAPageOfTenThousandAnchors) {
    std::string body = "<html><body>\r\n";
    CameraList expected;
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        body += "<a href=\"/frame?camera=" + n + "\">" + kCameraCp1251 + " " + n + "</a><br>\r\n";
        // The number is widened character by character, which is enough for ASCII digits.
        expected.push_back({L"Камера " + std::wstring(n.begin(), n.end()),
                            L"/frame?camera=" + std::wstring(n.begin(), n.end())});
    }
    body += "</body></html>";
    // Sent chunked in pieces that cut anchors in half.
    ScriptedServer server([&](const ScriptedRequest&, ScriptedConnection& c) {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Each chunk is its size in hexadecimal, a line end, the data and another line end; a full
        // piece of 4093 bytes is announced as "ffd". The zero-sized chunk after the loop ends the
        // body.
        for (std::size_t at = 0; at < body.size(); at += 4093) {
            const std::string piece = body.substr(at, 4093);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            c.write(size + piece + "\r\n");
        }
        c.write("0\r\n\r\n");
    });
    connectTo(server);
    // frameLock is not held during the call and is taken only afterwards, for the comparison.
    fetchCameraList(app->settings, app->cameras);
    boost::mutex::scoped_lock lock(app->frameLock);
    EXPECT_EQ(app->cameras, expected);
}

TEST_F(CameraListTest, ReplacesTheApplicationsListUnderItsLock) {
    ScriptedServer server(page("<a href=\"/1\">1</a><a href=\"/2\">2</a><a href=\"/3\">3</a>"));
    connectTo(server);
    {
        boost::mutex::scoped_lock lock(app->frameLock);
        app->cameras = {{L"x", L"/x"}};
    }
    // A reader like the frame worker: it only ever sees one list or the other, whole.
    std::atomic<bool> stop{false};
    // The lists have one and three entries, so a size of 0 or 2 could only be a list caught while
    // being emptied or filled.
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            boost::mutex::scoped_lock lock(app->frameLock);
            const std::size_t n = app->cameras.size();
            if (n != 1 && n != 3) {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The test does not hold frameLock here, so the replacement has to be guarded inside the
        // call for the reader to see whole lists. The lock below is released at the end of each
        // round, before the next fetch.
        fetchCameraList(app->settings, app->cameras);
        boost::mutex::scoped_lock lock(app->frameLock);
        app->cameras = {{L"x", L"/x"}};
    }
    // One more fetch without the reset, so that the list of three is what remains for the last
    // check.
    fetchCameraList(app->settings, app->cameras);
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    boost::mutex::scoped_lock lock(app->frameLock);
    EXPECT_EQ(app->cameras.size(), 3u);
}

TEST_F(CameraListTest, ProxyCredentialsAreOfferedOnlyWithTheSystemProxyChoice) {
    // A scripted proxy that asks for credentials and shows what it got.
    ScriptedServer proxy([](const ScriptedRequest& r, ScriptedConnection& c) {
        // Without credentials the proxy answers 407 with a Basic challenge and an empty body. With
        // them it puts the header's value into an anchor, so what was offered comes back as a
        // camera's name.
        const std::string credentials = r.header("Proxy-Authorization");
        if (credentials.empty()) {
            c.respond(407, "", {{"Proxy-Authenticate", "Basic realm=\"cams\""}});
            return;
        }
        c.respond(200, "<a href=\"/cam\">" + credentials + "</a>");
    });
    auto session = net::openSession(L"Ovisto");
    net::setSessionProxy(*session, {L"http://127.0.0.1:" + std::to_wstring(proxy.port()), L""});
    {
        boost::mutex::scoped_lock lock(app->frameLock);
        // Names under "invalid" are reserved and do not resolve, so the page can only have come
        // through the proxy. The session's proxy is set before this connection is made from it.
        app->httpConnection = net::connect(session, L"camera.invalid", 9786);
        app->httpSession = session;
    }
    struct Case {
        bool proxyIE;
        std::wstring user;
        std::wstring password;
        CameraList expected;
    };
    const std::vector<Case> cases = {
        {true, L"viewer", L"s3cret", {{L"Basic dmlld2VyOnMzY3JldA==", L"/cam"}}},
        {true, L"", L"", {{L"Basic Og==", L"/cam"}}},  // ":" — offered even when empty
        {false, L"viewer", L"s3cret", {}},             // the proxy's 407 has no anchors
    };
    for (const auto& c : cases) {
        // A fresh copy for each case: the application's own settings stay unchanged and nothing
        // carries over from the case before.
        Settings settings = app->settings;
        settings.proxyIE = c.proxyIE;
        settings.proxyuser = c.user;
        settings.proxypass = c.password;
        CameraList cameras;
        fetchCameraList(settings, cameras);
        EXPECT_EQ(cameras, c.expected) << c.proxyIE;
    }
}

}  // namespace
