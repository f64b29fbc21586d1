// Frame fetching against a scripted server on loopback: the request, the "Signal" header,
// the failure paths, camera switching, and the frame worker driven by ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/worker_shared.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "support/app_fixture.h"
#include "support/jpeg_fixtures.h"
#include "support/scripted_server.h"
#include "support/stdout_capture.h"
#include "support/thread_count.h"
#include "support/waiting.h"
#include "support/wine.h"

namespace {

using namespace std::chrono_literals;

const std::string& frameJpeg() {
    static const std::string jpeg = jpegfix::makeColourJpeg(64, 48);
    return jpeg;
}

const std::string kErrorPage = "<html><body><h1>500 Internal Server Error</h1></body></html>";

void answerFrame(const ScriptedRequest&, ScriptedConnection& c) {
    c.respond(200, frameJpeg(), {{"Content-Type", "image/jpeg"}, {"Signal", "1"}});
}

class FramesTest : public ::testing::Test {
  protected:
    FramesTest() {
        connection = net::connect(net::openSession(L"Ovisto"), L"127.0.0.1", server.port());
        boost::mutex::scoped_lock lock(app.frameLock);
        app.httpConnection = connection;
        app.cameras = {
            {L"Вход", L"/camera?id=0"}, {L"Yard", L"/camera?id=1"}, {L"Gate", L"/camera?id=2"}};
        app.currentCamera = 0;
        app.connecting = false;
    }

    // A picture of its own on screen, to see whether a fetch keeps or drops it.
    platform::Bitmap* showPicture(std::int32_t width = 8, std::int32_t height = 6) {
        platform::BitmapInfoHeader header;
        header.biWidth = width;
        header.biHeight = height;
        const std::vector<std::uint8_t> bits(
            static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * static_cast<std::size_t>(height),
            0x80);
        boost::mutex::scoped_lock lock(app.frameLock);
        app.frameBitmap = platform::createDisplayBitmap(header, bits.data());
        app.frameWidth = width;
        app.frameHeight = height;
        app.pictureCamera = app.cameras[static_cast<std::size_t>(app.currentCamera)].url;
        return app.frameBitmap.get();
    }
    void choose(std::int32_t camera) {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.currentCamera = camera;
    }
    platform::Bitmap* picture() {
        boost::mutex::scoped_lock lock(app.frameLock);
        return app.frameBitmap.get();
    }
    void setStatusText(const std::wstring& text) { setStatus(text); }
    std::vector<std::string> targets() {
        std::vector<std::string> result;
        for (const auto& r : server.requests()) {
            result.push_back(r.target);
        }
        return result;
    }

    void SetUp() override {
        if (!fx.firstInProcess) {
            GTEST_SKIP() << "needs a process of its own; ctest runs every case alone";
        }
    }

    AppFixture fx;
    OvistoApp& app = fx.app;
    ScriptedServer server{answerFrame};
    std::shared_ptr<net::HttpConnection> connection;
};

TEST_F(FramesTest, RequestsTheCameraLinkFollowedByTheSizeLabel) {
    struct Case {
        std::wstring url;
        bool maxSize;
        std::string target;
    } cases[] = {
        {L"/camera?id=0", false, "/camera?id=0&size=320x240"},  // 322 x 242 client area
        {L"/camera?id=0", true, "/camera?id=0&size=640x480"},
        // Taken verbatim from the page: nothing is resolved, unescaped or added.
        {L"/cam?id=2&amp;q=1", false, "/cam?id=2&amp;q=1&size=320x240"},
    };
    for (const Case& c : cases) {
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.cameras[0].url = c.url;
            app.settings.maxSize = c.maxSize;
        }
        const std::size_t before = server.requestCount();
        fetchFrame();
        ASSERT_EQ(server.requestCount(), before + 1);
        const ScriptedRequest request = server.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_TRUE(request.body.empty());
    }
    EXPECT_EQ(fx.status(), L"");
    EXPECT_EQ(app.frameWidth, 64);
}

TEST_F(FramesTest, TheLabelFollowsTheWindowsClientArea) {
    platform::setWindowPos(fx.window, false, {100, 200, 100 + 238, 200 + 198});
    fx.runUntil([&] { return platform::clientRect(fx.window).width() == 230; }, 5s);
    ASSERT_EQ(platform::clientRect(fx.window), (platform::Rect{0, 0, 230, 190}));
    fetchFrame();
    EXPECT_EQ(targets(), std::vector<std::string>{"/camera?id=0&size=2"});
}

TEST_F(FramesTest, ALargeFrameIsDecodedAtTheScaleThatCoversTheWindowFromTheNextFrameOn) {
    // A camera that ignores the size asked for.
    const std::string large = jpegfix::makeColourJpeg(1280, 960);
    server.setHandler([&](const ScriptedRequest&, ScriptedConnection& c) {
        c.respond(200, large, {{"Content-Type", "image/jpeg"}});
    });
    fetchFrame();
    EXPECT_EQ(app.frameWidth, 320);  // 1/4 for the 322 x 242 client area
    EXPECT_EQ(app.frameHeight, 240);
    ASSERT_NE(picture(), nullptr);
    EXPECT_EQ(picture()->width(), 320);

    platform::setWindowPos(fx.window, false, {100, 200, 100 + 648, 200 + 488});
    fx.runUntil([&] { return platform::clientRect(fx.window).width() == 640; }, 5s);
    ASSERT_EQ(platform::clientRect(fx.window), (platform::Rect{0, 0, 640, 480}));
    fetchFrame();
    EXPECT_EQ(app.frameWidth, 640);  // 1/2
    EXPECT_EQ(app.frameHeight, 480);
}

TEST_F(FramesTest, TheFrameIsDecodedWithoutFrameLockWhichCoversOnlyTheSwap) {
    // The server holds frameLock from before the body leaves until the decoder has written
    // its warning for this frame (two stray bytes before its end marker, which the decoder
    // skips): a decode that needed the lock could not get that far, and the lock's holder
    // gives up after the deadline.
    const std::string whole = jpegfix::makeColourJpeg(64, 48, jpegfix::Pattern::Camera);
    const std::string cut = whole.substr(0, whole.size() - 2) + std::string("\x12\x34", 2) +
                            whole.substr(whole.size() - 2);
    StdoutCapture capture;
    std::atomic<bool> decodedWhileLocked{false};
    server.setHandler([&](const ScriptedRequest&, ScriptedConnection& c) {
        boost::mutex::scoped_lock lock(app.frameLock);
        c.respond(200, cut, {{"Content-Type", "image/jpeg"}, {"Signal", "1"}});
        decodedWhileLocked = eventually([&] {
            return capture.soFar().find("jpeg_message: Corrupt JPEG data") != std::string::npos;
        });
    });
    platform::Bitmap* before = showPicture();
    setStatusText(L"Получаем первый кадр...");
    fetchFrame();
    capture.finish();
    EXPECT_TRUE(decodedWhileLocked);
    // Then the swap, under the lock.
    EXPECT_NE(picture(), before);
    EXPECT_EQ(app.frameWidth, 64);
    EXPECT_EQ(app.frameHeight, 48);
    EXPECT_EQ(fx.status(), L"");
}

TEST_F(FramesTest, ACameraBeyondTheListFallsBackToTheFirst) {
    struct Case {
        std::int32_t camera;
        std::string target;
        std::int32_t after;
    } cases[] = {
        {7, "/camera?id=0&size=320x240", 0},
        {3, "/camera?id=0&size=320x240", 0},   // one past the end
        {-1, "/camera?id=0&size=320x240", 0},  // negative counts as beyond the list
        {2, "/camera?id=2&size=320x240", 2},
    };
    for (const Case& c : cases) {
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.currentCamera = c.camera;
        }
        fetchFrame();
        EXPECT_EQ(server.requests().back().target, c.target) << "camera " << c.camera;
        EXPECT_EQ(fx.camera(), c.after) << "camera " << c.camera;
    }
}

TEST_F(FramesTest, AnEmptyListKeepsThePictureAndMakesNoRequest) {
    platform::Bitmap* shown = showPicture();
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.cameras.clear();
        app.currentCamera = 0;
    }
    fetchFrame();
    EXPECT_EQ(fx.status(), L"Сервер не доступен");
    EXPECT_EQ(picture(), shown);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FramesTest, NothingIsRequestedWhileConnecting) {
    platform::Bitmap* shown = showPicture();
    setStatusText(L"Подключение...");
    app.connecting = true;
    fetchFrame();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(fx.status(), L"Подключение...");
    EXPECT_EQ(picture(), shown);
}

TEST_F(FramesTest, TheSignalHeaderDecidesWhetherThePictureGoes) {
    // The body is no picture, so what is on screen afterwards shows what the header did.
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> value;
        bool dropped;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {"Signal", "1", false},
        {"Signal", "12 cameras", false},
        {"Signal", "0", true},
        {"Signal", "abc", true},  // not a number reads as 0
        {"Signal", "-0", true},
        {"signal", "0", true},  // header names compare without regard to case
    };
    for (const Case& c : cases) {
        server.setHandler([c](const ScriptedRequest&, ScriptedConnection& conn) {
            HeaderList headers = {{"Content-Type", "text/html"}};
            if (c.header) {
                headers.emplace_back(*c.header, *c.value);
            }
            conn.respond(200, kErrorPage, headers);
        });
        platform::Bitmap* shown = showPicture();
        setStatusText(L"Получаем первый кадр...");
        fetchFrame();
        const std::string name = c.header ? *c.header + ": " + *c.value : "no header";
        EXPECT_EQ(picture(), c.dropped ? nullptr : shown) << name;
        // The body is no picture, so the status line is not emptied: it tells of no signal,
        // or stays as it was.
        EXPECT_EQ(fx.status(), c.dropped ? L"Нет сигнала с камеры" : L"Получаем первый кадр...")
            << name;
    }
}

TEST_F(FramesTest, NoSignalIsShownWhileTheBodyIsStillComing) {
    Gate gate;
    server.setHandler([&gate](const ScriptedRequest&, ScriptedConnection& c) {
        const std::string& body = frameJpeg();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nSignal: 0\r\n\r\n");
        c.write(std::string_view(body).substr(0, body.size() / 2));
        gate.wait(c);
        c.write(std::string_view(body).substr(body.size() / 2));
    });
    showPicture();
    std::thread fetch(fetchFrame);
    EXPECT_TRUE(eventually([&] { return fx.status() == L"Нет сигнала с камеры"; }));
    EXPECT_EQ(picture(), nullptr);
    gate.open = true;
    fetch.join();
    // The frame that came with it is still shown, and the status line is cleared.
    EXPECT_NE(picture(), nullptr);
    EXPECT_EQ(app.frameWidth, 64);
    EXPECT_EQ(fx.status(), L"");
}

TEST_F(FramesTest, ABodyThatIsNoPictureLeavesPictureAndStatusAsTheyWere) {
    // Not emptied: an empty status line over the last picture would say it is live.
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"an error page", kErrorPage},
        {"garbage", std::string(5000, 'x')},
        {"an empty body", ""},
    };
    for (const auto& c : cases) {
        server.setHandler([c](const ScriptedRequest&, ScriptedConnection& conn) {
            conn.respond(500, c.body, {{"Content-Type", "text/html"}});
        });
        for (const wchar_t* status : {L"", L"Сервер не доступен", L"Нет новых кадров"}) {
            platform::Bitmap* shown = showPicture();
            setStatusText(status);
            fetchFrame();
            EXPECT_EQ(picture(), shown) << c.what;
            EXPECT_EQ(fx.status(), status) << c.what;
        }
    }
    EXPECT_EQ(server.requestCount(), 9u);
}

TEST_F(FramesTest, AfterACameraChangeTheOldPictureGoesWhenTheNewCameraGivesNone) {
    const ScriptedHandler garbage = [](const ScriptedRequest&, ScriptedConnection& c) {
        c.respond(200, "<html>no picture</html>");
    };
    const ScriptedHandler reset = [](const ScriptedRequest&, ScriptedConnection& c) { c.reset(); };
    for (const ScriptedHandler& handler : {garbage, reset}) {
        choose(0);
        showPicture();
        choose(1);  // the menu, or automatic switching
        server.setHandler(handler);
        fetchFrame();
        EXPECT_EQ(picture(), nullptr) << "camera 0's picture under camera 1";
    }
    // The new camera's own picture stays over a later body that is no picture.
    server.setHandler(answerFrame);
    fetchFrame();
    platform::Bitmap* own = picture();
    ASSERT_NE(own, nullptr);
    server.setHandler(garbage);
    fetchFrame();
    EXPECT_EQ(picture(), own);
}

TEST_F(FramesTest, AFailedRequestDropsThePictureAndSwitchingGoesOn) {
    // A switch is long due: one dead camera must not stop the tour.
    std::atomic<std::uint32_t> tick{100000};
    platform::setTickSource([&tick] { return tick.load(); });
    app.lastSwitchTick = 0;
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.switching_time = 10;
    }
    struct Case {
        const char* name;
        bool noConnection;
        ScriptedHandler handler;
    } cases[] = {
        {"no connection", true, answerFrame},
        {"closed before answering", false,
         [](const ScriptedRequest&, ScriptedConnection& c) { c.close(); }},
        {"reset before answering", false,
         [](const ScriptedRequest&, ScriptedConnection& c) { c.reset(); }},
        {"not an HTTP answer", false,
         [](const ScriptedRequest&, ScriptedConnection& c) {
             c.write("garbage\r\n\r\n");
             c.close();
         }},
    };
    for (const Case& c : cases) {
        server.setHandler(c.handler);
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.httpConnection = c.noConnection ? nullptr : connection;
        }
        choose(0);
        app.lastSwitchTick = 0;
        showPicture();
        fetchFrame();
        EXPECT_EQ(fx.status(), L"Сервер не доступен") << c.name;
        EXPECT_EQ(picture(), nullptr) << c.name;
        EXPECT_EQ(fx.camera(), 1) << c.name;
        EXPECT_EQ(app.lastSwitchTick, tick.load()) << c.name;
    }
}

TEST_F(FramesTest, AnOverlongPathIsNeverRequested) {
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        // With "&size=320x240" this is one character over the limit of 1023.
        app.cameras[0].url = L"/camera?id=" + std::wstring(1023 - 11 - 13 + 1, L'x');
        app.cameras[1].url = L"/camera?id=" + std::wstring(1023 - 11 - 13, L'x');
    }
    showPicture();
    fetchFrame();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(fx.status(), L"Сервер не доступен");
    EXPECT_EQ(picture(), nullptr);

    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.currentCamera = 1;
    }
    fetchFrame();  // exactly at the limit
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().back().target.size(), 1023u);
    EXPECT_EQ(fx.status(), L"");
}

TEST_F(FramesTest, ABodyCutShortIsAFailedReadAndNeverAFrame) {
    // Half a picture over grey must never pass for a fresh frame, however the body ends.
    const std::string& body = frameJpeg();
    const std::string half = body.substr(0, body.size() / 2);
    struct Case {
        const char* what;
        std::string head;  // status line and headers
        std::string sent;
        bool reset;
        bool logsQueryFailure;
    };
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::vector<Case> cases = {
        {"reset half-way", "HTTP/1.1 200 OK\r\n" + length, half, true, true},
        {"closed short of its length", "HTTP/1.1 200 OK\r\n" + length, half, false, true},
        {"chunked, closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
         "4000\r\n" + half, false, true},
        // No length: the end of the connection is the end of the body, and only the decoder
        // can tell that the picture is not whole.
        {"delimited by the close, cut in the picture", "HTTP/1.1 200 OK\r\nConnection: close\r\n",
         jpegfix::truncateInScan(body, 0.5), false, false},
    };
    for (const auto& c : cases) {
        server.setHandler([c](const ScriptedRequest&, ScriptedConnection& conn) {
            conn.write(c.head + "Signal: 1\r\n\r\n");
            conn.write(c.sent);
            conn.sleepFor(50ms);
            if (c.reset) {
                conn.reset();
            } else {
                conn.close();
            }
        });
        showPicture();
        StdoutCapture capture;
        fetchFrame();
        const std::string out = capture.finish();
        // Wine's WinHTTP ends a chunked body at a close as if it were whole: only the decoder
        // tells the picture is cut there.
        const bool chunked = c.head.find("chunked") != std::string::npos;
        EXPECT_EQ(out.find(" in WinHttpQueryDataAvailable.\n") != std::string::npos,
                  c.logsQueryFailure && !(chunked && runningUnderWine()))
            << c.what << ": " << out;
        EXPECT_EQ(picture(), nullptr) << c.what;
        EXPECT_EQ(fx.status(), L"Сервер не доступен") << c.what;
    }
}

TEST_F(FramesTest, TheStatusSaysSoWhenNoNewPictureCameForTooLong) {
    struct Rate {
        std::int32_t freq;
        std::uint32_t staleAfter;
    } rates[] = {{1, 3000}, {2, 2000}, {5, 2000}, {100, 2000}, {0, 3000}, {-4, 3000}};
    for (const Rate& r : rates) {
        EXPECT_EQ(staleAfterMs(r.freq), r.staleAfter) << "freq " << r.freq;
    }

    std::atomic<std::uint32_t> tick{50000};
    platform::setTickSource([&tick] { return tick.load(); });
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 1;  // 3 s
    }
    server.setHandler([](const ScriptedRequest&, ScriptedConnection& c) { c.sleepFor(60s); });
    // The timer's callback, as the UI thread runs it; the fetch it wakes waits on the server.
    const auto tickAfter = [&](std::uint32_t sinceStart, const wchar_t* statusBefore,
                               std::uintptr_t timer = kFrameTimerId) {
        setStatusText(statusBefore);
        tick = 50000 + sinceStart;
        onFrameTimer(fx.window, 0, timer, 0);
        return fx.status();
    };
    startFrames();  // the clock starts with the frames
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    // One frame a second: a finer look of its own in between the ticks.
    EXPECT_TRUE(platform::isTimerRunning(fx.window, kStaleCheckTimerId));
    EXPECT_EQ(tickAfter(2999, L"", kStaleCheckTimerId), L"");
    EXPECT_EQ(tickAfter(3000, L"", kStaleCheckTimerId), L"Нет новых кадров");
    EXPECT_EQ(tickAfter(2999, L""), L"");
    EXPECT_EQ(tickAfter(3000, L""), L"Нет новых кадров");
    EXPECT_EQ(tickAfter(3000, L"Получаем первый кадр..."), L"Нет новых кадров");
    // Failures keep their own words.
    EXPECT_EQ(tickAfter(9000, L"Сервер не доступен"), L"Сервер не доступен");
    EXPECT_EQ(tickAfter(9000, L"Нет сигнала с камеры"), L"Нет сигнала с камеры");
    stopFrames();
    EXPECT_FALSE(platform::isTimerRunning(fx.window, kStaleCheckTimerId));

    // A new picture takes the text away and starts the clock again.
    server.setHandler(answerFrame);
    setStatusText(L"Нет новых кадров");
    fetchFrame();
    EXPECT_EQ(fx.status(), L"");
    EXPECT_EQ(app.lastPictureTick.load(), 50000u + 9000u);
    EXPECT_EQ(tickAfter(9000 + 2999, L""), L"");
    EXPECT_EQ(tickAfter(9000 + 3000, L""), L"Нет новых кадров");
}

TEST_F(FramesTest, SwitchesCamerasOnlyAfterMoreThanTheIntervalHasPassed) {
    std::atomic<std::uint32_t> tick{0};
    platform::setTickSource([&tick] { return tick.load(); });
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.switching_time = 10000;
    }
    struct Step {
        std::uint32_t sinceStart;
        std::int32_t camera;  // after the fetch completing then
    } steps[] = {
        {5000, 0},  {10000, 0},  // exactly the interval is not more than it
        {10001, 1}, {20001, 1},  // the interval runs from the last switch
        {20002, 2}, {30003, 0},  // and wraps round the list
    };
    // From an ordinary start, and from one where the tick count wraps past 2^32 on the way.
    for (const std::uint32_t start : {1000u, 0xFFFFE000u}) {
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.currentCamera = 0;
        }
        app.lastSwitchTick = start;
        for (const Step& s : steps) {
            tick = start + s.sinceStart;
            fetchFrame();
            EXPECT_EQ(fx.camera(), s.camera) << "start " << start << " +" << s.sinceStart;
        }
        // The frame of a fetch is always the camera it asked for; the switch shows next time.
        const auto all = targets();
        EXPECT_EQ(all[all.size() - 1], "/camera?id=2&size=320x240");
    }
}

TEST_F(FramesTest, NoSwitchingWhenSwitchedOff) {
    std::atomic<std::uint32_t> tick{50000};
    platform::setTickSource([&tick] { return tick.load(); });
    struct Case {
        std::int32_t switchingTime;
        std::int32_t autoSwitch;
    } cases[] = {{0, 1}, {10000, 0}};
    for (const Case& c : cases) {
        app.lastSwitchTick = 0;
        app.autoSwitch = c.autoSwitch;
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.settings.switching_time = c.switchingTime;
        }
        for (int i = 0; i < 3; ++i) {
            tick = tick + 20000;
            fetchFrame();
            EXPECT_EQ(fx.camera(), 0) << "switching_time " << c.switchingTime;
        }
        EXPECT_EQ(app.lastSwitchTick, 0u);
    }
}

TEST_F(FramesTest, StartFramesArmsTheTimerForTheRate) {
    struct Case {
        std::int32_t freq;
        std::int32_t period;
        std::int32_t freqAfter;
    } cases[] = {
        {1, 1000, 1},   {2, 500, 2},      {3, 333, 3},
        {7, 142, 7},    {1000, 10, 1000},  // asks for 1 ms; the timer does not go below 10
        {0, 1000, 1},                      // 0 becomes 1 in the settings, so it is saved that way
        {-4, 1000, -4},
    };
    for (const Case& c : cases) {
        {
            boost::mutex::scoped_lock lock(app.frameLock);
            app.settings.freq = c.freq;
        }
        startFrames();
        EXPECT_TRUE(platform::isTimerRunning(fx.window, kFrameTimerId)) << "freq " << c.freq;
        EXPECT_EQ(platform::timerPeriod(fx.window, kFrameTimerId), c.period) << "freq " << c.freq;
        EXPECT_EQ(app.settings.freq, c.freqAfter);
    }
    stopFrames();
    EXPECT_FALSE(platform::isTimerRunning(fx.window, kFrameTimerId));

    app.logLevel = 3;
    StdoutCapture capture;
    startFrames();
    stopFrames();
    EXPECT_EQ(capture.finish(), "Start\nStop\n");
}

TEST_F(FramesTest, TwoStartsAtOnceCreateOneFrameWorker) {
    // The first frames they ask for are spent without a request, so only workers count.
    app.connecting = true;
    const int before = processThreadCount();
    // Both callers go at the same moment, through a gate of a mutex and a condition variable:
    // std::barrier waits through the library's atomic wait, which without a futex (Windows)
    // goes through a shared pool of condition variables and hung here now and then.
    std::mutex gate;
    std::condition_variable opened;
    int arrived = 0;
    auto caller = [&] {
        {
            std::unique_lock<std::mutex> lock(gate);
            ++arrived;
            opened.notify_all();
            opened.wait(lock, [&] { return arrived == 2; });
        }
        startFrames();
    };
    std::thread a(caller);
    std::thread b(caller);
    a.join();
    b.join();
    EXPECT_NE(app.frameThread, nullptr);
    // A joined caller can linger in the task list for a moment; a second worker would not go.
    EXPECT_TRUE(eventually([&] { return processThreadCount() == before + 1; }))
        << processThreadCount() - before << " new threads";
}

TEST_F(FramesTest, AStartFetchesAtOnceAndTheTimerTakesOver) {
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 1;
    }
    // No UI loop runs, so the timer cannot tick: the frame comes from the start itself.
    startFrames();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1 && fx.hasFrame(); }));
    EXPECT_EQ(platform::timerPeriod(fx.window, kFrameTimerId), 1000);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requestCount(), 1u);  // one frame per start, not a stream

    // A start while a fetch runs gets its frame as soon as that fetch is done.
    Gate gate;
    server.setHandler([&gate](const ScriptedRequest& r, ScriptedConnection& c) {
        gate.wait(c);
        answerFrame(r, c);
    });
    startFrames();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 2; }));
    startFrames();
    gate.open = true;
    EXPECT_TRUE(eventually([&] { return server.requestCount() == 3; }));

    // A stop takes back a start's frame that has not been fetched yet.
    gate.open = false;
    startFrames();
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 4; }));
    startFrames();
    stopFrames();
    gate.open = true;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requestCount(), 4u);

    // From there the timer ticks, once the UI loop runs.
    startFrames();
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 20;
    }
    startFrames();
    EXPECT_TRUE(fx.runUntil([&] { return server.requestCount() >= 8; }));
}

TEST_F(FramesTest, NothingStartsWhileTheWindowIsHiddenOrMinimized) {
    struct Case {
        bool hidden;
        bool minimized;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        app.windowHidden = c.hidden;
        app.windowMinimized = c.minimized;
        startFrames();
        EXPECT_FALSE(platform::isTimerRunning(fx.window, kFrameTimerId)) << c.hidden << c.minimized;
    }
    fx.runFor(300ms);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_NE(app.frameThread, nullptr);  // the worker is there for when it is shown

    app.windowHidden = false;
    app.windowMinimized = false;
    startFrames();
    EXPECT_TRUE(platform::isTimerRunning(fx.window, kFrameTimerId));
    EXPECT_TRUE(eventually([&] { return server.requestCount() == 1; }));
}

TEST_F(FramesTest, ATickDuringAFetchCausesNoSecondFetch) {
    Gate gate;
    server.setHandler([&gate](const ScriptedRequest& r, ScriptedConnection& c) {
        gate.wait(c);
        answerFrame(r, c);
    });
    startFrames();
    stopFrames();  // ticks come from the test only
    // The worker may not be waiting yet, and then a tick is lost: tick until one is taken.
    ASSERT_TRUE(eventually([&] {
        onFrameTimer(fx.window, platform::kTimer, kFrameTimerId, 0);
        return server.requestCount() == 1;
    }));
    for (int i = 0; i < 5; ++i) {
        onFrameTimer(fx.window, platform::kTimer, kFrameTimerId, 0);
    }
    gate.open = true;
    ASSERT_TRUE(eventually([&] { return fx.hasFrame() && fx.status().empty(); }));
    fx.runFor(300ms);
    EXPECT_EQ(server.requestCount(), 1u);

    // A tick for another timer is not a frame tick.
    onFrameTimer(fx.window, platform::kTimer, kFrameTimerId + 1, 0);
    fx.runFor(100ms);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(FramesTest, StopDuringAFetchLetsItFinishAndNothingFollows) {
    Gate gate;
    server.setHandler([&gate](const ScriptedRequest& r, ScriptedConnection& c) {
        gate.wait(c);
        answerFrame(r, c);
    });
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = 50;
    }
    setStatusText(L"Получаем первый кадр...");
    startFrames();
    ASSERT_TRUE(fx.runUntil([&] { return server.requestCount() == 1; }));
    stopFrames();
    gate.open = true;
    ASSERT_TRUE(fx.runUntil([&] { return fx.hasFrame() && fx.status().empty(); }));
    fx.runFor(500ms);
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
