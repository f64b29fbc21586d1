// The window layer under the offscreen platform: creation order, message translation,
// painting, timers, cross-thread calls, bitmaps and resources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/paint.h"
#include "platform/pointer.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "platform/translucency.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/test_window.h"

using namespace platform;

namespace {

// One call of the window procedure as it arrived, so that a test can check order and arguments
// after the event.
struct Received {
    unsigned message;
    WParam wParam;
    LParam lParam;
};

// Filled by testProc without a lock. That holds as long as the procedure runs on the UI thread
// alone, even for a message sent from a worker.
std::vector<Received> received;
// Takes over from the default procedure while it is set. Lambdas put here often capture a test's
// locals by reference, so one must not be called after its test has ended.
std::function<LResult(Window*, unsigned, WParam, LParam)> handler;
// Used only while setLimits is true. SetUp resets the flag and not these values, so a test that
// sets the flag also fills in both track sizes.
MinMaxInfo limits{{0, 0}, {0, 0}, {0, 0}, {0, 0}};
bool setLimits = false;
// Written during kCreate, which lets a test compare the handle the procedure saw with the one
// createWindow returns later.
Window* handleAtCreate = nullptr;

// Records first and acts afterwards, so a message shows up in received whatever the handler does
// with it. A handler's result is final: the default procedure then runs only if the handler calls
// it.
LResult testProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    received.push_back({message, wParam, lParam});
    if (message == kCreate) {
        handleAtCreate = window;
    }
    // Only the two track sizes are overwritten; the other fields keep what the window layer put
    // there. The message still goes on to the handler or the default procedure.
    if (message == kGetMinMaxInfo && setLimits) {
        auto* info = reinterpret_cast<MinMaxInfo*>(lParam);
        info->minTrackSize = limits.minTrackSize;
        info->maxTrackSize = limits.maxTrackSize;
    }
    if (handler) {
        return handler(window, message, wParam, lParam);
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

// Drops the arguments so that a whole sequence can be compared at once, which also catches extra
// messages and a wrong order.
std::vector<unsigned> messagesOnly() {
    std::vector<unsigned> out;
    for (const auto& r : received) {
        out.push_back(r.message);
    }
    return out;
}

class PlatformWindowTest : public ::testing::Test {
  protected:
    // The recording state is global and outlives a test, so each test starts by clearing it. In a
    // run of several tests the class name is registered again each time, and registration has to
    // accept that.
    void SetUp() override {
        initApplication();
        received.clear();
        handler = nullptr;
        setLimits = false;
        handleAtCreate = nullptr;
        registerWindowClass({L"Test", testProc, 102, 103});
    }
    // A hook may count into a local of the test that has just ended, so it must not stay installed
    // for the next one.
    void TearDown() override { setInvalidateHook({}); }

    // The default rectangle is 330 x 250 outside, 322 x 242 inside. Showing and pumping already
    // record messages, so tests that compare exact sequences clear received after this call.
    Window* makeShown(const Rect& outer = {100, 100, 430, 350}) {
        Window* w = createWindow(L"Test", L"Ovisto", outer);
        showWindow(w, true);
        processEvents();
        return w;
    }
};

TEST_F(PlatformWindowTest, CreationSendsLimitsThenCreateBeforeReturning) {
    setLimits = true;
    limits.minTrackSize = {108, 108};
    limits.maxTrackSize = {648, 488};
    Window* w = createWindow(L"Test", L"Ovisto", {10, 20, 340, 270});
    ASSERT_NE(w, nullptr);
    // The procedure already knew the final handle while createWindow was still running.
    EXPECT_EQ(handleAtCreate, w);
    EXPECT_EQ(messagesOnly(), (std::vector<unsigned>{kGetMinMaxInfo, kCreate}));
    EXPECT_EQ(windowRect(w), (Rect{10, 20, 340, 270}));
    // The frame takes 8 pixels in each direction: 330 - 8 = 322 and 250 - 8 = 242. The client
    // rectangle starts at (0, 0) wherever the window is.
    EXPECT_EQ(clientRect(w), (Rect{0, 0, 322, 242}));
    EXPECT_FALSE(isWindowVisible(w));
    EXPECT_EQ(createWindow(L"NoSuchClass", L"x", {0, 0, 100, 100}), nullptr);
}

// Limits apply to the outer size, while the checks read the client size: 108 - 8 = 100 at the
// minimum, 648 - 8 = 640 and 488 - 8 = 480 at the maximum.
TEST_F(PlatformWindowTest, OuterRectangleIsClampedToTheLimits) {
    setLimits = true;
    limits.minTrackSize = {108, 108};
    limits.maxTrackSize = {648, 488};
    Window* small = createWindow(L"Test", L"Ovisto", {0, 0, 50, 60});
    EXPECT_EQ(clientRect(small), (Rect{0, 0, 100, 100}));
    Window* big = createWindow(L"Test", L"Ovisto", {0, 0, 2000, 2000});
    EXPECT_EQ(clientRect(big), (Rect{0, 0, 640, 480}));
}

TEST_F(PlatformWindowTest, ShowingDeliversTheClientSize) {
    Window* w = makeShown({0, 0, 308, 208});
    ASSERT_TRUE(isWindowVisible(w));
    // Without this flag the test would pass if no kSize came at all. Several are accepted,
    // provided each carries 300 x 200, the client part of 308 x 208.
    bool sized = false;
    for (const auto& r : received) {
        if (r.message == kSize) {
            sized = true;
            EXPECT_EQ(lowWord(r.lParam), 300);
            EXPECT_EQ(highWord(r.lParam), 200);
        }
    }
    EXPECT_TRUE(sized);
    showWindow(w, false);
    EXPECT_FALSE(isWindowVisible(w));
}

TEST_F(PlatformWindowTest, PointerEventsReachTheProcedureInClientCoordinates) {
    Window* w = makeShown();
    received.clear();
    simulateMouseMove(w, clientToWindow({7, 9}));
    simulatePress(w, clientToWindow({20, 3}));
    simulateRelease(w, clientToWindow({20, 3}));
    // The last argument turns the press into one of the right button.
    simulatePress(w, clientToWindow({5, 6}), true);
    // Presses and moves on the sizing frame are not the procedure's.
    simulateMouseMove(w, {1, 50});
    simulatePress(w, {1, 50}, true);
    // Six events went in and four may come out. This has to stop the test on a mismatch, because
    // the loop below indexes expected by the size of received.
    ASSERT_EQ(received.size(), 4u);
    const struct {
        unsigned message;
        int x, y;
    } expected[] = {{kMouseMove, 7, 9},
                    {kLeftButtonDown, 20, 3},
                    {kLeftButtonUp, 20, 3},
                    {kRightButtonDown, 5, 6}};
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].message, expected[i].message) << i;
        EXPECT_EQ(lowWord(received[i].lParam), expected[i].x) << i;
        EXPECT_EQ(highWord(received[i].lParam), expected[i].y) << i;
    }
}

// Points are in window coordinates, so the last column is 329 and the last row 249. Corners reach
// further along an edge than the frame is thick: (2, 245) is five pixels from the bottom and still
// gives the diagonal.
TEST_F(PlatformWindowTest, FrameShowsResizeCursors) {
    Window* w = makeShown({0, 0, 330, 250});
    const struct {
        Point at;
        const char* cursor;
    } cases[] = {
        {{1, 100}, "horizontal"},     {{328, 100}, "horizontal"},   {{100, 0}, "vertical"},
        {{100, 249}, "vertical"},     {{0, 0}, "diagonal-nw-se"},   {{329, 249}, "diagonal-nw-se"},
        {{2, 245}, "diagonal-ne-sw"}, {{326, 1}, "diagonal-ne-sw"}, {{100, 100}, "arrow"},
    };
    for (const auto& c : cases) {
        simulateMouseMove(w, c.at);
        EXPECT_EQ(cursorShapeName(w), c.cursor) << c.at.x << "," << c.at.y;
    }
}

TEST_F(PlatformWindowTest, LeaveOnlyAfterTrackingIsArmedAndOnlyOnce) {
    Window* w = makeShown();
    received.clear();
    simulateLeave(w);
    EXPECT_TRUE(received.empty());
    // Arming lasts for one leave. The second simulateLeave below finds tracking used up and adds
    // nothing.
    EXPECT_TRUE(trackMouseLeave(w));
    simulateLeave(w);
    simulateLeave(w);
    EXPECT_EQ(messagesOnly(), (std::vector<unsigned>{kMouseLeave}));
    // Moving from the client area onto the sizing frame leaves the client area too.
    received.clear();
    trackMouseLeave(w);
    simulateMouseMove(w, {1, 100});
    EXPECT_EQ(messagesOnly(), (std::vector<unsigned>{kMouseLeave}));
}

TEST_F(PlatformWindowTest, CloseRequestBecomesCloseAndDefaultBringsDestroy) {
    Window* w = makeShown();
    received.clear();
    simulateClose(w);
    EXPECT_EQ(messagesOnly(), (std::vector<unsigned>{kClose, kDestroy}));

    // A procedure that keeps the window gets no destroy.
    Window* kept = makeShown();
    // Returning 0 for everything keeps kClose from the default procedure, which is what brings
    // kDestroy in the first half.
    handler = [](Window*, unsigned, WParam, LParam) -> LResult { return 0; };
    received.clear();
    simulateClose(kept);
    EXPECT_EQ(messagesOnly(), (std::vector<unsigned>{kClose}));
    EXPECT_TRUE(isWindowVisible(kept));
}

TEST_F(PlatformWindowTest, PaintDrawsIntoTheClientArea) {
    // Pixels are stored blue, green, red. Two of them take 6 bytes, and the last two zeros pad the
    // row to a multiple of four.
    const std::uint8_t blueRow[] = {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0, 0};  // blue, red
    BitmapInfoHeader header;
    header.biWidth = 2;
    header.biHeight = 1;
    auto twoColours = createDisplayBitmap(header, blueRow);
    ASSERT_NE(twoColours, nullptr);
    auto button = loadBitmap(nullptr, 105);
    ASSERT_NE(button, nullptr);
    // Installed before the window is shown, so that its first paint already comes through here.
    // The bitmaps are captured by reference and have to outlive the painting.
    handler = [&](Window* window, unsigned message, WParam wParam, LParam lParam) -> LResult {
        if (message != kPaint) {
            return defaultWindowProc(window, message, wParam, lParam);
        }
        PaintContext dc = beginPaint(window);
        const Rect client = clientRect(window);
        dc.fillBlack(client);
        // Two pixels stretched over 200 columns give 100 columns each, so x = 5 falls in the blue
        // half and x = 195 in the red one. Row 120 lies between 100 and 150.
        dc.stretchBitmap(*twoColours, {0, 100, 200, 150});
        dc.blit(*button, {50, 10, 63, 23});
        dc.textOut(10, 20, L"Текст");
        endPaint(window, dc);
        return 0;
    };
    Window* w = makeShown({0, 0, 308, 208});
    auto shot = grabClientArea(w);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->width(), 300);
    ASSERT_EQ(shot->height(), 200);
    // The far corner of the client area is painted only by the black fill, so this shows that the
    // fill reaches the last pixel.
    EXPECT_EQ(shot->pixel(299, 199), 0xFF000000u);
    EXPECT_EQ(shot->pixel(5, 120), 0xFF0000FFu);    // left half blue
    EXPECT_EQ(shot->pixel(195, 120), 0xFFFF0000u);  // right half red
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 13; ++x) {
            // The target is 13 x 13, so the blit must copy pixel for pixel. Stopping at the first
            // mismatch avoids up to 169 reports.
            ASSERT_EQ(shot->pixel(50 + x, 10 + y), button->pixel(x, y)) << x << "," << y;
        }
    }
    // The text: an opaque white box with dark glyphs, starting at (10, 20).
    int white = 0, dark = 0;
    for (int y = 20; y < 32; ++y) {
        // The scan stops at x = 40, short of the button bitmap at x = 50, so the counts come from
        // the text alone.
        for (int x = 10; x < 40; ++x) {
            const std::uint32_t p = shot->pixel(x, y);
            white += p == 0xFFFFFFFFu;
            // Looks at blue and green only, so a glyph need not be pure black to count.
            dark += (p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60;
        }
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(dark, 5);
    // One pixel left of the box and one row above it are still black, which fixes the box's corner
    // at (10, 20) exactly.
    EXPECT_EQ(shot->pixel(9, 25), 0xFF000000u);
    EXPECT_EQ(shot->pixel(12, 19), 0xFF000000u);
}

TEST_F(PlatformWindowTest, OutsidePaintTheContextDrawsNothing) {
    Window* w = makeShown();
    // No kPaint is being handled here, so the context comes back invalid. It can still be drawn on
    // and ended like a valid one.
    PaintContext dc = beginPaint(w);
    EXPECT_FALSE(dc.valid());
    dc.fillBlack({0, 0, 10, 10});  // must not crash
    endPaint(w, dc);
}

TEST_F(PlatformWindowTest, InvalidateFromAnyThreadRepaints) {
    std::atomic<int> requests{0};
    // Atomic counting is needed because invalidate is called on the worker. Showing the window
    // does not count as a request: the hook is in place before makeShown, and the total is still
    // 1.
    setInvalidateHook([&](Window*) { ++requests; });
    Window* w = makeShown();
    received.clear();
    std::thread worker([&] { invalidate(w); });
    // Joined before any pumping, so invalidate has to return without waiting for the UI thread;
    // otherwise both threads would hang here.
    worker.join();
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(pumpUntil([] {
        for (const auto& r : received) {
            if (r.message == kPaint) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(PlatformWindowTest, SendMessageFromAnotherThreadRunsOnTheUiThread) {
    Window* w = makeShown();
    std::thread::id handledOn;
    // handledOn can be a plain variable because the handler runs on this thread, inside pumpUntil.
    handler = [&](Window*, unsigned message, WParam wParam, LParam) -> LResult {
        if (message == kUser + 7) {
            handledOn = std::this_thread::get_id();
            return static_cast<LResult>(wParam * 2);
        }
        return 0;
    };
    std::atomic<LResult> result{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = sendMessage(w, kUser + 7, 21, 0);
        done = true;
    });
    // The worker is blocked in sendMessage until this thread handles the message, so pumping must
    // come before join. The other way round, each would wait for the other.
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(handledOn, std::this_thread::get_id());

    received.clear();
    postMessage(w, kUser + 8, 1, 2);
    // A posted message is only queued, even when posted from the UI thread itself, and reaches the
    // procedure at the next pump.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(pumpUntil([] { return !received.empty(); }));
    EXPECT_EQ(received[0].message, kUser + 8);
}

std::atomic<int> timerCalls{0};
std::uintptr_t lastTimerId = 0;
// Called by the timer directly, not through testProc. The id is stored before the count goes up,
// so a test that waits for the count finds the id of a tick already counted.
void countTimer(Window*, unsigned message, std::uintptr_t id, std::uint32_t) {
    if (message == kTimer) {
        lastTimerId = id;
        ++timerCalls;
    }
}

TEST_F(PlatformWindowTest, TimersClampShortPeriodsAndFollowTheLastCall) {
    Window* w = makeShown();
    // Anything under 10 is raised to 10, negative values included; from 10 up the period is kept.
    // Each call reuses id 2 without killing it first, so a repeated setTimer replaces the old
    // period.
    const struct {
        std::int32_t asked, got;
    } periods[] = {{-5, 10}, {0, 10}, {9, 10}, {10, 10}, {40, 40}, {1000, 1000}};
    for (const auto& p : periods) {
        setTimer(w, 2, p.asked, countTimer);
        EXPECT_EQ(timerPeriod(w, 2), p.got) << p.asked;
    }
    killTimer(w, 2);
    EXPECT_FALSE(isTimerRunning(w, 2));
    // A period of -1 stands for no such timer, which cannot be mistaken for a real period since
    // those are at least 10.
    EXPECT_EQ(timerPeriod(w, 2), -1);

    // Arming from a worker, then stopping: the UI thread ends in the last state asked for.
    std::thread worker([&] {
        setTimer(w, 2, 10, countTimer);
        killTimer(w, 2);
        setTimer(w, 3, 10, countTimer);
    });
    // As with invalidate, the worker must be able to finish while the UI thread is not pumping.
    // The checks right after it already see the requested state.
    worker.join();
    EXPECT_FALSE(isTimerRunning(w, 2));
    EXPECT_TRUE(isTimerRunning(w, 3));
    // Reset only now, so that ticks of the earlier timers cannot satisfy the wait. Two ticks are
    // asked for to show that the timer repeats.
    timerCalls = 0;
    EXPECT_TRUE(pumpUntil([] { return timerCalls.load() >= 2; }));
    EXPECT_EQ(lastTimerId, 3u);
    // Nothing here destroys the window, so a timer left running would go on calling countTimer in
    // later tests.
    killTimer(w, 3);
}

TEST_F(PlatformWindowTest, SystemMoveFollowsThePointerWithoutAWindowManager) {
    handler = [](Window* window, unsigned message, WParam wParam, LParam lParam) -> LResult {
        if (message == kLeftButtonDown) {
            releaseCapture();
            // The move starts inside the button handler. kSysCommand comes back through this same
            // handler, which passes it to the default procedure, where the move is carried out.
            sendMessage(window, kSysCommand, kSysMove, 0);
            return 0;
        }
        return defaultWindowProc(window, message, wParam, lParam);
    };
    Window* w = makeShown({100, 100, 430, 350});
    simulatePress(w, {50, 50});
    // From (50, 50) to (80, 70) is a shift of 30 and 20, so 100, 100, 430, 350 becomes 130, 120,
    // 460, 370 with the size unchanged.
    simulateMouseMove(w, {80, 70}, true);
    // The window has moved under the pointer: the same screen point is (50, 50) again.
    simulateRelease(w, {50, 50});
    EXPECT_EQ(windowRect(w), (Rect{130, 120, 460, 370}));
}

TEST_F(PlatformWindowTest, FrameDragResizesWithinTheLimits) {
    setLimits = true;
    limits.minTrackSize = {108, 108};
    limits.maxTrackSize = {648, 488};
    Window* w = makeShown({100, 100, 430, 350});
    // Bottom-right corner far out: stops at the maximum.
    simulatePress(w, {329, 249});
    // The top-left corner stays at (100, 100) and the size stops at 648 x 488, which puts the
    // other corner at (748, 588).
    simulateMouseMove(w, {329 + 1000, 249 + 1000}, true);
    simulateRelease(w, {329 + 1000, 249 + 1000});
    EXPECT_EQ(windowRect(w), (Rect{100, 100, 748, 588}));
    // Left edge far in: the right edge stays, the width stops at the minimum.
    simulatePress(w, {1, 200});
    // Window x = 900 is 1000 on the screen, beyond the right edge at 748. The edge holds and the
    // width stops at 108, so the left side ends at 748 - 108 = 640.
    simulateMouseMove(w, {900, 200}, true);
    simulateRelease(w, {900, 200});
    EXPECT_EQ(windowRect(w), (Rect{640, 100, 748, 588}));
    EXPECT_EQ(clientRect(w), (Rect{0, 0, 100, 480}));
}

// Topmost and layered are independent: clearing the opacity puts it back to 255 and leaves the
// window topmost.
TEST_F(PlatformWindowTest, TopmostAndOpacityChangeWithoutHiding) {
    Window* w = makeShown();
    setWindowPos(w, true, {50, 60, 380, 310});
    EXPECT_TRUE(isTopmost(w));
    EXPECT_TRUE(isWindowVisible(w));
    EXPECT_EQ(windowRect(w), (Rect{50, 60, 380, 310}));
    setLayeredOpacity(w, 127);
    EXPECT_TRUE(isLayered(w));
    EXPECT_EQ(layeredOpacity(w), 127);
    clearLayered(w);
    EXPECT_FALSE(isLayered(w));
    EXPECT_EQ(layeredOpacity(w), 255);
    EXPECT_TRUE(isTopmost(w));
    setTopmost(w, false);
    EXPECT_FALSE(isTopmost(w));
    EXPECT_TRUE(isWindowVisible(w));
}

TEST_F(PlatformWindowTest, QuitPostedBeforeTheLoopEndsItAtOnce) {
    postQuitMessage(7);
    // The quit request is kept until a loop starts and is used up by it. Were it left over, the
    // second loop would return 7 instead of 3.
    EXPECT_EQ(runMessageLoop(), 7);
    Window* w = makeShown();
    postMessage(w, kUser + 9, 0, 0);
    // Can be set after the post, because the message is not delivered until the loop below runs.
    handler = [](Window*, unsigned message, WParam, LParam) -> LResult {
        if (message == kUser + 9) {
            postQuitMessage(3);
        }
        return 0;
    };
    EXPECT_EQ(runMessageLoop(), 3);
}

TEST(PlatformClock, TickSourceSeam) {
    // This value is 16 ticks short of wrapping to 0, so it also shows that the full unsigned range
    // passes through unchanged.
    setTickSource([] { return 0xFFFFFFF0u; });
    EXPECT_EQ(tickCount(), 0xFFFFFFF0u);
    setTickSource({});
    const std::uint32_t a = tickCount();
    const std::uint32_t b = tickCount();
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x10 is 32. A clock
    // running backwards would give a huge difference and fail. The bound is wide so that a slow
    // machine passes.
    EXPECT_LE(static_cast<std::uint32_t>(b - a), 10000u);
}

TEST(PlatformProcess, ExecutablePathAndShellOpenHook) {
    // Depends on the name of the test binary, so renaming the target means changing this string.
    EXPECT_NE(executablePath().find("platform_window_test"), std::string::npos);
    std::string opened;
    // With the hook set the path is captured for comparison. Its spaces and semicolon must arrive
    // untouched, neither quoted nor split.
    setShellOpenHook([&](const std::string& path) { opened = path; });
    shellOpen("/tmp/a b; rm -rf x/help.txt");
    EXPECT_EQ(opened, "/tmp/a b; rm -rf x/help.txt");
    // The hook writes to a local string and has to be removed before that string goes away.
    setShellOpenHook({});
}

TEST(PlatformBitmap, DisplayBitmapReadsRowsBottomUpWithPadding) {
    // 3 x 2, rows padded to 12 bytes; the first row in memory is the bottom row.
    const std::uint8_t bits[24] = {
        0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0xEE, 0xEE, 0xEE,  // bottom
        0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0xEE, 0xEE, 0xEE,  // top
    };
    BitmapInfoHeader header;
    header.biWidth = 3;
    header.biHeight = 2;
    auto b = createDisplayBitmap(header, bits);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width(), 3);
    EXPECT_EQ(b->height(), 2);
    // The top row is the second one in memory, and its bytes 31 32 33 are blue, green, red, hence
    // 333231 under an opaque alpha. The 0xEE padding must never appear in a pixel.
    EXPECT_EQ(b->pixel(0, 0), 0xFF333231u);
    EXPECT_EQ(b->pixel(2, 0), 0xFF535251u);
    EXPECT_EQ(b->pixel(0, 1), 0xFF030201u);
    EXPECT_EQ(b->pixel(2, 1), 0xFF232221u);
    // Zero has no alpha, so it differs from every pixel read from the bitmap, even a black one.
    EXPECT_EQ(b->pixel(3, 0), 0u);  // outside

    header.biHeight = -2;  // top-down
    auto t = createDisplayBitmap(header, bits);
    ASSERT_NE(t, nullptr);
    // The same bytes with a negative height: the first row in memory is now the top one.
    EXPECT_EQ(t->pixel(0, 0), 0xFF030201u);
}

TEST(PlatformBitmap, RefusesLayoutsItCannotRead) {
    // Only 16 bytes are supplied, while a row 100000 pixels wide would need 300000. Refusal
    // therefore has to come from the header, before any pixel is read.
    const std::uint8_t bits[16] = {};
    const struct {
        std::int32_t width, height;
        std::uint16_t bitCount;
        std::uint32_t compression;
    } cases[] = {{0, 1, 24, 0}, {-1, 1, 24, 0}, {1, 0, 24, 0},
                 {1, 1, 32, 0}, {1, 1, 24, 1},  {100000, 1, 24, 0}};
    // Each case changes the header in one respect from a readable 1 x 1 layout. Negative height is
    // missing from the table because it is valid and means top-down.
    for (const auto& c : cases) {
        BitmapInfoHeader header;
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biBitCount = c.bitCount;
        header.biCompression = c.compression;
        EXPECT_EQ(createDisplayBitmap(header, bits), nullptr) << c.width << "x" << c.height;
    }
    // The header is acceptable here, so the null pixel pointer is the only reason left to refuse.
    BitmapInfoHeader ok;
    ok.biWidth = 1;
    ok.biHeight = 1;
    EXPECT_EQ(createDisplayBitmap(ok, nullptr), nullptr);
}

}  // namespace
