// The connection worker against real servers on loopback: its cycles and status texts, the
// hand-off to the settings dialog, reconnect requests, the proxy choice and handle lifetime.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/http.h"
#include "platform/bitmap.h"
#include "platform/timer.h"
#include "support/app_fixture.h"
#include "support/demo_server_process.h"
#include "support/jpeg_fixtures.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace {

using namespace std::chrono_literals;

const std::string kPage =
    "<html><body>\r\n<a href=\"/camera?id=0\">Front</a><br>\r\n"
    "<a href=\"/camera?id=1\">Yard</a><br>\r\n</body></html>";
const std::string kPageWithoutCameras = "<html><body>Wrong user name or password</body></html>";

// A proxy is asked with the full address, the server with the path alone.
bool isListRequest(const ScriptedRequest& r) {
    return r.target.find("/?username=") != std::string::npos;
}

// Answers the camera page and frames, like a well-behaved server.
void answer(const ScriptedRequest& r, ScriptedConnection& c) {
    static const std::string jpeg = jpegfix::makeColourJpeg(64, 48);
    if (isListRequest(r)) {
        c.respond(200, kPage, {{"Content-Type", "text/html; charset=windows-1251"}});
    } else {
        c.respond(200, jpeg, {{"Content-Type", "image/jpeg"}, {"Signal", "1"}});
    }
}

// Answers the camera page at once and holds every frame until `frames` opens, so the status
// a cycle leaves stays in view while the frame it asked for is on its way.
ScriptedHandler holdingFrames(const Gate& frames) {
    return [&frames](const ScriptedRequest& r, ScriptedConnection& c) {
        if (!isListRequest(r)) {
            frames.wait(c);
        }
        answer(r, c);
    };
}

// Long enough for anything wrongly still to come to show; never a pass condition by itself.
void settle() {
    std::this_thread::sleep_for(300ms);
}

class ConnectionWorkerTest : public ::testing::Test {
  protected:
    ConnectionWorkerTest() {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        pointAt(server.port());
    }
    // Only while the worker waits, or before it starts.
    void pointAt(std::uint16_t port) {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.host = L"127.0.0.1";
        app.settings.port = port;
        app.settings.timeout = 5000;
    }
    void showPicture() {
        platform::BitmapInfoHeader header;
        header.biWidth = 4;
        header.biHeight = 4;
        const std::vector<std::uint8_t> bits(64, 0x40);
        boost::mutex::scoped_lock lock(app.frameLock);
        app.frameBitmap = platform::createDisplayBitmap(header, bits.data());
    }
    std::size_t listRequests(const ScriptedServer& s) const {
        std::size_t n = 0;
        for (const auto& r : s.requests()) {
            n += isListRequest(r) ? 1 : 0;
        }
        return n;
    }
    std::size_t cameraCount() const {
        boost::mutex::scoped_lock lock(app.frameLock);
        return app.cameras.size();
    }
    bool waiting() const { return !app.connecting; }

    void SetUp() override {
        if (!fx.firstInProcess) {
            GTEST_SKIP() << "needs a process of its own; ctest runs every case alone";
        }
    }

    AppFixture fx;
    OvistoApp& app = fx.app;
    ScriptedServer server{answer};
};

TEST_F(ConnectionWorkerTest, GetsTheCamerasAndTheFirstFrameFromTheDemoServer) {
    DemoServerProcess demo({"--cameras", "3"});
    ASSERT_NE(demo.port(), 0) << "demo server did not start (OVISTO_DEMO_SERVER)";
    pointAt(demo.port());

    // (Whether `connecting` is set while the cycle runs is seen where the list is held back;
    // here the cycle may be over before anything could look.)
    startConnectionWorker();
    // The UI loop does not run, so no frame tick can fire: the first frame follows the camera
    // list by itself, at the size the window asks for.
    ASSERT_TRUE(eventually([&] { return fx.hasFrame() && fx.status().empty(); }));
    EXPECT_TRUE(waiting());
    EXPECT_EQ(cameraCount(), 3u);
    EXPECT_EQ(app.frameWidth, 320);
    EXPECT_EQ(app.frameHeight, 240);
    EXPECT_EQ(fx.settingsRequests, 0);
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        EXPECT_NE(app.httpSession, nullptr);
        EXPECT_NE(app.httpConnection, nullptr);
    }

    // The timer the cycle armed takes over from there.
    ASSERT_TRUE(platform::isTimerRunning(fx.window, kFrameTimerId));
}

TEST_F(ConnectionWorkerTest, TheFirstFrameRequestFollowsTheCameraListWithoutATick) {
    // One frame a second, and the UI loop never runs, so the timer cannot deliver a tick.
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 1;
    }
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 2; }));
    const auto requests = server.requests();
    EXPECT_TRUE(isListRequest(requests[0]));
    EXPECT_EQ(requests[1].target, "/camera?id=0&size=320x240");
    // Asked for after the cycle ended, so it is fetched rather than spent while connecting.
    EXPECT_TRUE(eventually([&] { return fx.hasFrame() && fx.status().empty(); }));
    settle();
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ConnectionWorkerTest, EveryCycleStartsWithoutAPictureAndSaysItIsConnecting) {
    // Each cycle's camera-list request is held until the test has looked.
    Gate gates[2];
    Gate frames;
    std::atomic<int> lists{0};
    const ScriptedHandler holding = holdingFrames(frames);
    server.setHandler([&](const ScriptedRequest& r, ScriptedConnection& c) {
        if (isListRequest(r)) {
            if (const int i = lists++; i < 2) {
                gates[i].wait(c);
            }
        }
        holding(r, c);
    });
    showPicture();
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    EXPECT_EQ(fx.status(), L"Подключение...");
    EXPECT_FALSE(fx.hasFrame());
    EXPECT_TRUE(app.connecting);
    gates[0].open = true;
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    EXPECT_EQ(fx.status(), L"Получаем первый кадр...");

    // The same after a cycle that found cameras, on a connection of its own.
    showPicture();
    requestReconnect();
    EXPECT_TRUE(app.connecting);
    ASSERT_TRUE(eventually([&] { return listRequests(server) == 2; }));
    EXPECT_EQ(fx.status(), L"Подключение...");
    EXPECT_FALSE(fx.hasFrame());
    gates[1].open = true;
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    EXPECT_EQ(fx.status(), L"Получаем первый кадр...");

    std::vector<ScriptedRequest> requests;
    for (const auto& r : server.requests()) {
        if (isListRequest(r)) {
            requests.push_back(r);
        }
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/?username=chief&password=");
    EXPECT_EQ(requests[0].header("User-Agent"), "Ovisto");
    EXPECT_NE(requests[0].connection, requests[1].connection);
    frames.open = true;
}

TEST_F(ConnectionWorkerTest, AnUnreachableServerHandsOverToTheSettingsDialogOnceAndIsRetried) {
    setRetryDelaysForTesting(100, 400);
    pointAt(closedLoopbackPort());
    std::wstring statusWhenAsked;
    fx.onSettingsRequest = [&] { statusWhenAsked = fx.status(); };
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return fx.settingsRequests == 1 && waiting(); }));
    EXPECT_EQ(statusWhenAsked, L"Сервер не доступен...");
    EXPECT_EQ(cameraCount(), 0u);

    // The worker goes on trying by itself, without asking again and without refusing the
    // user's commands meanwhile; once the server is there, frames start.
    pointAt(server.port());
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && fx.status().empty(); }));
    EXPECT_EQ(cameraCount(), 2u);
    EXPECT_EQ(fx.settingsRequests, 1);
}

TEST_F(ConnectionWorkerTest, OnlyACycleThatGotNoAnswerIsRetried) {
    setRetryDelaysForTesting(100, 400);
    struct Case {
        const char* what;
        ScriptedHandler failure;  // what the first list requests get
        bool retried;
    };
    // Those not retried first: frames started by a case that recovered would go on ticking.
    const std::vector<Case> cases = {
        {"a wrong login",
         [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(200, kPageWithoutCameras); },
         false},
        {"refused",
         [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(403, kPageWithoutCameras); },
         false},
        {"reset", [](const ScriptedRequest&, ScriptedConnection& c) { c.reset(); }, true},
        {"closed without an answer",
         [](const ScriptedRequest&, ScriptedConnection& c) { c.close(); }, true},
        {"a body cut short",
         [](const ScriptedRequest&, ScriptedConnection& c) {
             c.write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + kPage.substr(0, 60));
             c.close();
         },
         true},
        {"the server's own error",
         [](const ScriptedRequest&, ScriptedConnection& c) { c.respond(503, "busy"); }, true},
    };
    bool started = false;
    for (const auto& c : cases) {
        // Three failures in a row, then the server answers as it should.
        std::atomic<int> failures{0};
        server.setHandler([&](const ScriptedRequest& r, ScriptedConnection& conn) {
            if (isListRequest(r) && failures < 3) {
                ++failures;
                c.failure(r, conn);
                return;
            }
            answer(r, conn);
        });
        const int asked = fx.settingsRequests;
        if (!started) {
            startConnectionWorker();
            started = true;
        } else {
            requestReconnect();
        }
        if (c.retried) {
            // Each cycle begins without a picture, so one shown after the third failure is the
            // retries' own.
            ASSERT_TRUE(fx.runUntil([&] {
                return failures == 3 && fx.hasFrame() && fx.status().empty();
            })) << c.what;
        } else {
            ASSERT_TRUE(fx.runUntil([&] { return fx.settingsRequests == asked + 1 && waiting(); }))
                << c.what;
            fx.runFor(1000ms);  // several retry pauses
            EXPECT_EQ(failures, 1) << c.what;
            EXPECT_EQ(fx.status(), L"Сервер не доступен...") << c.what;
        }
        // One dialog for the cycle the user asked for, none for the retries.
        EXPECT_EQ(fx.settingsRequests, asked + 1) << c.what;
    }
}

TEST(RetryDelays, DoubleFromFiveSecondsUpToAMinute) {
    const int expected[] = {5000, 10000, 20000, 40000, 60000, 60000};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(retryDelayMs(i), expected[i]) << "retry " << i;
    }
    EXPECT_EQ(retryDelayMs(1000), 60000);
}

TEST_F(ConnectionWorkerTest, AReconnectEndsACycleThatStalls) {
    // The first camera list never comes; the reconnect must not wait for the server to give up.
    server.setHandler([](const ScriptedRequest& r, ScriptedConnection& c) {
        if (isListRequest(r) && r.connection == 0) {
            c.sleepFor(120s);
            return;
        }
        answer(r, c);
    });
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(app.connecting);
    requestReconnect();
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && fx.status().empty(); }));
    EXPECT_EQ(listRequests(server), 2u);
    EXPECT_EQ(fx.settingsRequests, 0) << "the ended cycle is no failure to ask about";
    EXPECT_TRUE(eventually([&] { return net::liveConnectionCount() == 1; }));
}

TEST_F(ConnectionWorkerTest, TheRefreshRunsOnTheWorkerAndOneWithoutAnswerKeepsTheList) {
    Gate refresh;
    std::atomic<int> lists{0};
    const std::string otherPage = "<a href=\"/camera?id=7\">Gate</a>";
    server.setHandler([&](const ScriptedRequest& r, ScriptedConnection& c) {
        if (isListRequest(r)) {
            const int i = lists++;
            if (i == 1) {
                refresh.wait(c);  // the first refresh: held, then cut short
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + kPage.substr(0, 40));
                c.close();
                return;
            }
            if (i == 2) {
                c.respond(200, otherPage);  // the second: another list
                return;
            }
        }
        answer(r, c);
    });
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && waiting(); }));
    requestCameraRefresh();
    ASSERT_TRUE(eventually([&] { return lists == 2; }));
    // The UI thread is free while the server holds the refresh.
    EXPECT_TRUE(fx.runUntil([] { return true; }));
    refresh.open = true;
    // No answer: the cameras stay what they were, and nothing is retried for it.
    fx.runFor(500ms);
    EXPECT_EQ(cameraCount(), 2u);
    EXPECT_EQ(lists, 2);
    // An answer replaces them.
    requestCameraRefresh();
    ASSERT_TRUE(eventually([&] { return cameraCount() == 1u; }));
    EXPECT_EQ(lists, 3);
    EXPECT_EQ(fx.settingsRequests, 0);
}
TEST_F(ConnectionWorkerTest, AReconnectFromTheDialogStartsTheNextCycleWhenItCloses) {
    server.setHandler([](const ScriptedRequest& r, ScriptedConnection& c) {
        c.respond(403, kPageWithoutCameras);
        (void)r;
    });
    // What applying changed connection settings in the dialog does, on the UI thread while
    // the worker waits for the dialog: it must hold no lock the reconnect needs.
    Gate frames;
    fx.onSettingsRequest = [&] {
        server.setHandler(holdingFrames(frames));
        requestReconnect();
    };
    startConnectionWorker();
    ASSERT_TRUE(fx.runUntil([&] { return fx.settingsRequests == 1; }));
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    EXPECT_EQ(listRequests(server), 2u);
    EXPECT_EQ(fx.status(), L"Получаем первый кадр...");
    EXPECT_EQ(cameraCount(), 2u);
    EXPECT_EQ(fx.settingsRequests, 1);
    frames.open = true;
}

TEST_F(ConnectionWorkerTest, TwoReconnectsDuringACycleEndInOneWaitingWorker) {
    // The first reconnect ends the stalled cycle at once. The second one is taken with it when
    // it comes before the worker begins again, else it ends that new cycle in turn: either
    // way no request is lost and no cycles pile up.
    Gate gate;
    server.setHandler([&gate](const ScriptedRequest& r, ScriptedConnection& c) {
        if (r.indexOnConnection == 0 && r.connection == 0) {
            gate.wait(c);
        }
        answer(r, c);
    });
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    requestReconnect();
    requestReconnect();
    ASSERT_TRUE(eventually([&] { return listRequests(server) >= 2 && cameraCount() == 2u; }));
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    gate.open = true;
    const std::size_t cycles = listRequests(server);
    EXPECT_LE(cycles, 3u);
    settle();
    EXPECT_EQ(listRequests(server), cycles);
    EXPECT_TRUE(waiting());
}

TEST_F(ConnectionWorkerTest, AWakeUpWithoutARequestGoesBackToWaiting) {
    Gate frames;
    server.setHandler(holdingFrames(frames));
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    for (int i = 0; i < 3; ++i) {
        reconnectWake.notify_all();
    }
    settle();
    EXPECT_TRUE(waiting());
    EXPECT_EQ(listRequests(server), 1u);
    EXPECT_EQ(fx.status(), L"Получаем первый кадр...");
    frames.open = true;
}

TEST_F(ConnectionWorkerTest, ConnectsWithAndWithoutAConnectTimeout) {
    // 0 keeps the library's own time-out; it must not mean "give up at once".
    bool started = false;
    for (const std::int32_t timeout : {0, 15000, 0}) {
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.settings.timeout = timeout;
        }
        const std::size_t before = listRequests(server);
        if (!started) {
            startConnectionWorker();
            started = true;
        } else {
            requestReconnect();
        }
        ASSERT_TRUE(eventually([&] { return listRequests(server) == before + 1 && waiting(); }));
        EXPECT_EQ(cameraCount(), 2u) << "timeout " << timeout;
    }
}

TEST_F(ConnectionWorkerTest, UsesTheSystemProxyOnlyWhenAskedTo) {
    ScriptedServer proxy(answer);
    const std::string proxyAddress = "http://" + proxy.authority();
    struct Case {
        bool proxyIE;
        bool proxyInEnvironment;
        bool viaProxy;
    } cases[] = {
        {false, true, false},  // the environment's proxy is ignored without proxyIE
        {true, true, true},
        {true, false, false},  // asked for, but the user has none: straight to the server
    };
    bool started = false;
    for (const Case& c : cases) {
        if (c.proxyInEnvironment) {
            setenv("http_proxy", proxyAddress.c_str(), 1);
        } else {
            unsetenv("http_proxy");
        }
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.settings.proxyIE = c.proxyIE;
        }
        // Frames follow each list on the same way; the lists tell which way was taken.
        const std::size_t direct = listRequests(server);
        const std::size_t proxied = listRequests(proxy);
        if (!started) {
            startConnectionWorker();
            started = true;
        } else {
            requestReconnect();
        }
        const std::string name = std::string("proxyIE ") + (c.proxyIE ? "on" : "off") +
                                 (c.proxyInEnvironment ? ", http_proxy set" : "");
        ASSERT_TRUE(eventually([&] {
            return waiting() && listRequests(server) + listRequests(proxy) > direct + proxied;
        })) << name;
        EXPECT_EQ(listRequests(proxy) - proxied, c.viaProxy ? 1u : 0u) << name;
        EXPECT_EQ(listRequests(server) - direct, c.viaProxy ? 0u : 1u) << name;
        EXPECT_EQ(cameraCount(), 2u) << name;
    }
    unsetenv("http_proxy");
}

TEST_F(ConnectionWorkerTest, AReconnectEndsTheFrameRequestInFlight) {
    // Every frame of the first connection is held for as long as the server lives.
    server.setHandler([](const ScriptedRequest& r, ScriptedConnection& c) {
        if (!isListRequest(r) && r.connection == 0) {
            c.sleepFor(120s);
            return;
        }
        answer(r, c);
    });
    startConnectionWorker();
    ASSERT_TRUE(eventually([&] { return waiting() && server.requestCount() == 2; }));
    const net::HttpConnection* first = nullptr;
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        first = app.httpConnection.get();
    }

    requestReconnect();
    // The held request ends at once and lets its connection go; the new cycle's first frame
    // comes on the new connection.
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && fx.status().empty(); }));
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        EXPECT_NE(app.httpConnection.get(), first);
    }
    EXPECT_TRUE(eventually([&] { return net::liveConnectionCount() == 1; }));
    EXPECT_EQ(net::liveSessionCount(), 1);
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_NE(requests[3].connection, requests[1].connection);
}

}  // namespace
