// What the program relies on of the platform layer, whichever layer is built: calls handed to
// the UI thread, window timers armed from a worker, the rows of a frame bitmap, and the
// program's bitmap resources as the layer loads them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/timer.h"
#include "platform/ui_handoff.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/test_window.h"

using namespace platform;

namespace {

// Filled by testProc and read by the timer test once setTimer is given no callback. The test
// zeroes the count before arming that timer, so ticks counted earlier cannot satisfy its wait.
std::atomic<int> procTimerCalls{0};
std::atomic<std::uintptr_t> procTimerId{0};

// The id is stored before the count goes up, so whoever sees the count at 2 also finds the id of a
// tick already taken. Messages other than kTimer keep their default handling.
LResult testProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (message == kTimer) {
        procTimerId = wParam;
        ++procTimerCalls;
        return 0;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

Window* makeWindow() {
    return makeTestWindow(L"PlatformLayerTest", testProc);
}

// Plain, not atomic, so the timer test sets it before a timer is armed: countTimer compares its
// own thread against it, and a stale value would count good ticks as off-thread.
std::thread::id uiThread;
std::atomic<int> timerCalls{0};
std::atomic<int> timerCallsOffThread{0};
std::atomic<std::uintptr_t> lastTimerId{0};
std::atomic<unsigned> lastTimerMessage{0};

// timerCalls goes up last: once pumpUntil sees the third tick, the message, the id and the
// off-thread count already include it.
void countTimer(Window*, unsigned message, std::uintptr_t id, std::uint32_t) {
    if (std::this_thread::get_id() != uiThread) {
        ++timerCallsOffThread;
    }
    lastTimerMessage = message;
    lastTimerId = id;
    ++timerCalls;
}

}  // namespace

// Order is promised within one sending thread, not between threads, so every worker has its own
// list in `ran`, and the lists are compared one by one with 0 to 299.
TEST(PlatformHandoff, CallsFromManyThreadsRunOnTheUiThreadEachThreadsInOrder) {
    initApplication();
    const std::thread::id ui = std::this_thread::get_id();
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    // Written by the UI thread only.
    std::vector<std::vector<int>> ran(kThreads);
    std::vector<std::size_t> ranBeforeWait(kThreads, 0);
    std::atomic<int> offThread{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // `t` and `i` are copied because the call may run after the loop has moved on; the
                // rest is by reference, as those objects outlive the joined workers.
                queueToUiThread([&, t, i] {
                    if (std::this_thread::get_id() != ui) {
                        ++offThread;
                    }
                    ran[t].push_back(i);
                });
            }
            // Back only once its call has run, after the calls this thread queued before it.
            runOnUiThreadAndWait([&, t] { ranBeforeWait[t] = ran[t].size(); });
            ++finished;
        });
    }
    // Pumping has to come before the joins. A worker sits in runOnUiThreadAndWait until this
    // thread runs its call, so joining first would leave both waiting for one another.
    EXPECT_TRUE(pumpUntil([&] { return finished == kThreads; }));
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(offThread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        // 300 here means the waited-for call did not overtake the calls queued before it; a
        // smaller number would be the calls it had jumped ahead of.
        EXPECT_EQ(ranBeforeWait[t], static_cast<std::size_t>(kCalls)) << t;
        ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kCalls)) << t;
        for (int i = 0; i < kCalls; ++i) {
            ASSERT_EQ(ran[t][static_cast<std::size_t>(i)], i) << t;
        }
    }
}

TEST(PlatformTimer, ArmedFromAWorkerFiresOnTheUiThreadAndStopsWhenKilled) {
    Window* window = makeWindow();
    ASSERT_NE(window, nullptr);
    uiThread = std::this_thread::get_id();
    timerCalls = 0;
    timerCallsOffThread = 0;
    // The worker is joined before the checks, and no events are pumped in between, so the timer
    // has to be reported as running, with its period, as soon as setTimer has returned on the
    // other thread.
    std::thread([&] { setTimer(window, 2, 10, countTimer); }).join();
    EXPECT_TRUE(isTimerRunning(window, 2));
    EXPECT_EQ(timerPeriod(window, 2), 10);
    EXPECT_TRUE(pumpUntil([] { return timerCalls >= 3; }));
    EXPECT_EQ(timerCallsOffThread.load(), 0);
    EXPECT_EQ(lastTimerMessage.load(), kTimer);
    EXPECT_EQ(lastTimerId.load(), 2u);

    std::thread([&] { killTimer(window, 2); }).join();
    EXPECT_FALSE(isTimerRunning(window, 2));
    EXPECT_EQ(timerPeriod(window, 2), -1);
    // Once the UI thread has taken the kill, no tick follows, however long it runs.
    processEvents();
    // Taken after processEvents, so a tick already under way at the kill is not held against it.
    // The 50 rounds of 2 ms last at least 100 ms, ten periods of the 10 ms timer.
    const int afterKill = timerCalls;
    for (int i = 0; i < 50; ++i) {
        processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(timerCalls.load(), afterKill);

    // Without a callback the window procedure gets the ticks, with the timer's id.
    procTimerCalls = 0;
    setTimer(window, 6, 10, nullptr);
    EXPECT_TRUE(pumpUntil([] { return procTimerCalls >= 2; }));
    EXPECT_EQ(procTimerId.load(), 6u);
    killTimer(window, 6);
}

TEST(PlatformBitmap, FrameBitmapRowsAreBlueGreenRedOpaqueTopRowFirst) {
    auto bitmap = createFrameBitmap(3, 2);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width(), 3);
    EXPECT_EQ(bitmap->height(), 2);
    for (int y = 0; y < 2; ++y) {
        std::uint8_t* row = bitmap->row(y);
        ASSERT_NE(row, nullptr);
        for (int x = 0; x < 3; ++x) {
            // For x = 1, y = 1 the bytes are 0x11, 0x80, 0xEF, 0xFF in memory, which pixel(1, 1)
            // gives back as 0xFFEF8011: alpha in the top byte, blue in the lowest.
            row[4 * x] = static_cast<std::uint8_t>(0x10 * y + x);  // blue
            row[4 * x + 1] = 0x80;                                 // green
            row[4 * x + 2] = static_cast<std::uint8_t>(0xF0 - x);  // red
            row[4 * x + 3] = 0xFF;
        }
    }
    EXPECT_EQ(bitmap->pixel(0, 0), 0xFFF08000u);
    EXPECT_EQ(bitmap->pixel(2, 0), 0xFFEE8002u);
    EXPECT_EQ(bitmap->pixel(1, 1), 0xFFEF8011u);
    // Rows do not overlap: the second starts at least a whole row after the first.
    EXPECT_GE(bitmap->row(1) - bitmap->row(0), 12);
    // Outside the bitmap a row is null and a pixel is 0, which no pixel written above can equal
    // because their alpha is 0xFF.
    EXPECT_EQ(bitmap->row(-1), nullptr);
    EXPECT_EQ(bitmap->row(2), nullptr);
    EXPECT_EQ(bitmap->pixel(3, 0), 0u);
    EXPECT_EQ(bitmap->pixel(0, -1), 0u);

    // 40000 is refused beside a 1, so the limit holds for a side by itself and not just for the
    // area.
    const struct {
        std::int32_t width, height;
    } refused[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {40000, 1}, {1, 40000}};
    for (const auto& size : refused) {
        EXPECT_EQ(createFrameBitmap(size.width, size.height), nullptr)
            << size.width << "x" << size.height;
    }
}

TEST(PlatformBitmap, TitleStripResourceIsTheGradientTopToBottom) {
    // The first and last entries are equal, so the ends alone would not show a strip loaded upside
    // down; rows 1 and 15 would, 0xFF4E79A3 against 0xFF75ACD6.
    const std::uint32_t strip[17] = {
        0xFF4E78A3, 0xFF4E79A3, 0xFF517CA6, 0xFF547FAB, 0xFF547FAB, 0xFF5885AF,
        0xFF5B8AB5, 0xFF6090BA, 0xFF6496C0, 0xFF699BC6, 0xFF6DA1CC, 0xFF70A5D0,
        0xFF73A9D4, 0xFF73A9D4, 0xFF75ACD6, 0xFF75ACD6, 0xFF4E78A3,
    };
    auto bitmap = loadBitmap(nullptr, 104);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->width(), 1);
    ASSERT_EQ(bitmap->height(), 17);
    for (int y = 0; y < 17; ++y) {
        EXPECT_EQ(bitmap->pixel(0, y), strip[y]) << y;
    }
    EXPECT_EQ(loadBitmap(nullptr, 4242), nullptr);
}

TEST(PlatformBitmap, ButtonResourcesHaveTheRaisedFrameAndTheirGlyphs) {
    // Each part's colours lie between the two given, channel by channel.
    enum Part { kLight, kDark, kMid, kFace, kGlyph };
    // Indexed by Part, so the rows must stay in the enum's order. The bounds are red, green, blue
    // without alpha.
    const struct {
        std::uint32_t low, high;
    } parts[] = {
        {0xFDFEFE, 0xFFFFFF},  // row 0 and column 0
        {0x404040, 0x414141},  // row 12 and column 12
        {0x7F8080, 0x818181},  // row 11 and column 11
        {0xD3CFC7, 0xD4D0C8},  // the face
        {0x213953, 0x233B53},  // the glyph
    };
    // Glyph points are paired with face points close by, such as (3, 3) and (5, 3) in 105, so a
    // shifted or filled glyph fails as well as a missing one.
    const struct {
        int resource, x, y;
        Part part;
    } cases[] = {
        {105, 0, 0, kLight}, {105, 6, 0, kLight}, {105, 0, 6, kLight},  {105, 6, 12, kDark},
        {105, 12, 6, kDark}, {105, 6, 11, kMid},  {105, 11, 6, kMid},   {105, 1, 1, kFace},
        {105, 3, 3, kGlyph}, {105, 8, 3, kGlyph}, {105, 5, 3, kFace},   {105, 5, 5, kGlyph},
        {105, 4, 5, kFace},  {105, 7, 6, kGlyph}, {105, 3, 7, kGlyph},  {105, 5, 7, kFace},
        {106, 2, 2, kGlyph}, {106, 3, 3, kGlyph}, {106, 5, 3, kGlyph},  {106, 9, 3, kGlyph},
        {106, 5, 2, kFace},  {106, 2, 4, kFace},  {106, 2, 8, kGlyph},  {106, 9, 9, kGlyph},
        {106, 10, 9, kFace}, {107, 3, 7, kGlyph}, {107, 8, 8, kGlyph},  {107, 3, 6, kFace},
        {107, 9, 7, kFace},  {107, 2, 8, kFace},  {107, 12, 12, kDark},
    };
    // Kept in id order, because the loop below finds a button as resource - 105.
    std::unique_ptr<Bitmap> buttons[3] = {loadBitmap(nullptr, 105), loadBitmap(nullptr, 106),
                                          loadBitmap(nullptr, 107)};
    for (const auto& button : buttons) {
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->width(), 13);
        EXPECT_EQ(button->height(), 13);
    }
    for (const auto& c : cases) {
        const std::uint32_t pixel = buttons[c.resource - 105]->pixel(c.x, c.y);
        EXPECT_EQ(pixel >> 24, 0xFFu);
        // Blue, green, red in turn. Comparing whole numbers would let 0x80007F pass as kMid,
        // between 0x7F8080 and 0x818181, though its green is 0.
        for (int shift : {0, 8, 16}) {
            const std::uint32_t value = (pixel >> shift) & 0xFF;
            EXPECT_GE(value, (parts[c.part].low >> shift) & 0xFF)
                << c.resource << " at " << c.x << "," << c.y;
            EXPECT_LE(value, (parts[c.part].high >> shift) & 0xFF)
                << c.resource << " at " << c.x << "," << c.y;
        }
    }
}
