// The real main window with its workers against a scripted camera server, frames streaming
// at 100 a second while the UI thread resizes and paints the window: the size every request
// asks for is one the window had, a resize counts from the next frame, and under the thread
// sanitizer the UI thread's size and the frame worker's reading of it meet only under the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/frames.h"
#include "platform/application.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/app_config.h"
#include "support/jpeg_fixtures.h"
#include "support/scripted_server.h"
#include "ui/main_window.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

const std::string kPage = "<html><body><a href=\"/camera?id=0\">Front</a></body></html>";

void answer(const ScriptedRequest& r, ScriptedConnection& c) {
    static const std::string jpeg = jpegfix::makeColourJpeg(160, 120);
    if (r.target.find("/?username=") != std::string::npos) {
        c.respond(200, kPage, {{"Content-Type", "text/html"}});
    } else {
        c.respond(200, jpeg, {{"Content-Type", "image/jpeg"}});
    }
}

std::string sizeLabel(const std::string& target) {
    const auto at = target.find("&size=");
    return at == std::string::npos ? "?" : target.substr(at + 6);
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        processEvents();
    }
    return true;
}

// Runs `body` and ends the process with its result (a failed assertion returns from it).
[[noreturn]] void endWith(const std::function<void()>& body) {
    body();
    endProcess(::testing::Test::HasFailure() ? 1 : 0);
}

void streamWhileResizing() {
    initApplication();
    ScriptedServer server(answer);
    ScopedConfigFile config("host 127.0.0.1\r\nport " + std::to_string(server.port()) +
                            "\r\nfreq 100\r\nx 40\r\ny 40\r\nwidth 330\r\nheight 250\r\n");
    theApp = new OvistoApp(nullptr, 1);
    createMainWindow();
    Window* window = theApp->mainWindow;
    ASSERT_TRUE(runUntil([&] { return server.requestCount() >= 5; }));

    // Client sizes and the labels they ask for, gone through again and again while
    // frames stream; each step paints the window too.
    const struct {
        std::int32_t width, height;
    } sizes[] = {{322, 242}, {640, 480}, {230, 190}, {100, 100}, {400, 300}, {210, 190}};
    std::set<std::string> allowed;
    for (const auto& s : sizes) {
        allowed.insert(narrow(chooseSizeLabel(s.width, s.height, false)));
    }
    const std::size_t before = server.requestCount();
    for (int round = 0; round < 40; ++round) {
        const auto& s = sizes[round % std::size(sizes)];
        setWindowPos(window, false,
                     {40, 40, 40 + s.width + 2 * kSizingFrame, 40 + s.height + 2 * kSizingFrame});
        const auto until = std::chrono::steady_clock::now() + 20ms;
        runUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
    EXPECT_GT(server.requestCount(), before);  // frames kept coming meanwhile

    // The last size counts from the next frame on: a request in flight at the resize
    // may carry the one before, the one after it may not.
    setWindowPos(window, false, {40, 40, 40 + 640 + 8, 40 + 480 + 8});
    processEvents();
    ASSERT_EQ(clientRect(window), (Rect{0, 0, 640, 480}));
    const std::size_t atResize = server.requestCount();
    ASSERT_TRUE(runUntil([&] { return server.requestCount() >= atResize + 2; }));

    const std::vector<ScriptedRequest> requests = server.requests();
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(allowed.count(sizeLabel(requests[i].target)), 1u) << requests[i].target;
    }
    EXPECT_EQ(sizeLabel(requests[atResize + 1].target), "640x480");
}

void sizeAtPixelRatio2() {
    setenv("QT_SCALE_FACTOR", "2", 1);
    initApplication();
    ScriptedServer server(answer);
    ScopedConfigFile config("host 127.0.0.1\r\nport " + std::to_string(server.port()) +
                            "\r\nfreq 10\r\nx 40\r\ny 40\r\nwidth 456\r\nheight 376\r\n");
    theApp = new OvistoApp(nullptr, 1);
    createMainWindow();
    ASSERT_EQ(clientRect(theApp->mainWindow), (Rect{0, 0, 440, 360}));
    ASSERT_TRUE(runUntil([&] { return server.requestCount() >= 2; }));
    EXPECT_EQ(server.requests()[1].target, "/camera?id=0&size=352x288");
}

// The workers are never stopped, so each case runs in a process of its own and ends it the
// way the program does; the exit code carries the result.
TEST(FrameStream, ResizingWhileFramesStreamAsksForTheSizesTheWindowHad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWith(streamWhileResizing), ::testing::ExitedWithCode(0), "");
}

// At a device pixel ratio of 2 a client area of 220 x 180 logical pixels is 440 x 360 device
// pixels, and that is the size the frame worker sizes by.
TEST(FrameStream, TheSizeIsInDevicePixels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWith(sizeAtPixelRatio2), ::testing::ExitedWithCode(0), "");
}

}  // namespace
