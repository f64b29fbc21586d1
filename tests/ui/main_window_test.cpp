// The main window under the offscreen platform: button layout, hit tests, the title strip,
// painted pixels, size limits and opacity.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/timer.h"
#include "platform/translucency.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/app_config.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/main_window_opacity.h"

using namespace platform;

namespace {

// Pixels read back are 32-bit values of alpha, red, green and blue from the high byte down, so
// opaque black still has its top byte set.
constexpr std::uint32_t kBlack = 0xFF000000u;

// The title strip's rows, top to bottom.
const std::uint32_t kStripRows[17] = {
    0xFF4E78A3, 0xFF4E79A3, 0xFF517CA6, 0xFF547FAB, 0xFF547FAB, 0xFF5885AF,
    0xFF5B8AB5, 0xFF6090BA, 0xFF6496C0, 0xFF699BC6, 0xFF6DA1CC, 0xFF70A5D0,
    0xFF73A9D4, 0xFF73A9D4, 0xFF75ACD6, 0xFF75ACD6, 0xFF4E78A3,
};

// The main procedure without the connection worker: creation only records the window.
LResult procWithoutWorker(Window* window, unsigned message, WParam wParam, LParam lParam) {
    // theApp has to exist before the window is created, because this branch writes to it while
    // createWindow is still running. Creation never reaches mainWindowProc here, so SetUp loads
    // the strip and button bitmaps itself.
    if (message == kCreate) {
        theApp->mainWindow = window;
        return 0;
    }
    return mainWindowProc(window, message, wParam, lParam);
}

// The source row holds blue, green, red for each pixel. Two pixels take 6 bytes, and the last two
// zeros pad the row to a multiple of 4, as bitmap rows require.
std::unique_ptr<Bitmap> twoColourFrame() {
    // Bottom-up 2 x 1: blue, then red.
    static const std::uint8_t bits[8] = {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0, 0};
    BitmapInfoHeader header;
    header.biWidth = 2;
    header.biHeight = 1;
    return createDisplayBitmap(header, bits);
}

// Gives each test a new application object and a shown window at (100, 100), 330 x 250 outside.
// The sizing frame takes 4 pixels a side, which leaves the 322 x 242 client area that the expected
// coordinates below are based on.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initApplication();
        theApp = new OvistoApp(nullptr, 1);
        registerWindowClass({L"MainWindowUnderTest", procWithoutWorker, 102, 103});
        window = createWindow(L"MainWindowUnderTest", L"Ovisto", {100, 100, 430, 350});
        // Confirms that the creation message arrived inside createWindow. The tests reach the
        // window both through this fixture's pointer and through theApp, so the two must agree.
        ASSERT_EQ(theApp->mainWindow, window);
        theApp->titleStripBitmap = loadBitmap(nullptr, 104);
        theApp->closeBitmap = loadBitmap(nullptr, 105);
        theApp->settingsBitmap = loadBitmap(nullptr, 106);
        theApp->hideBitmap = loadBitmap(nullptr, 107);
        showWindow(window, true);
        processEvents();
    }
    // The title strip test installs a hook that holds a reference to a counter on its own stack.
    // The hook is cleared here so that no later repaint can call it after that counter is gone.
    void TearDown() override { setInvalidateHook({}); }

    // Grabs the client area only, so pixel (0, 0) is the first one inside the sizing frame. A
    // fatal assertion cannot be used in a function that returns a value, hence the EXPECT.
    std::unique_ptr<Bitmap> shot() {
        auto image = grabClientArea(window);
        EXPECT_NE(image, nullptr);
        return image;
    }

    // Built with the fixture, before SetUp runs, and kept until the test is over, so the closing
    // test can read back what was written to the file.
    ScopedConfigFile config;
    Window* window = nullptr;
};

// Both buttons are 13 pixels square and keep a fixed distance from the right edge: settings starts
// at width - 30 and hide at width - 15. For a client width of 322 that is 292 and 307, with a gap
// of 2 between them and 2 after the last. The close button stays at the left whatever the width.
TEST_F(MainWindowTest, ResizeMovesSettingsAndHideToTheRightEdge) {
    const struct {
        std::int32_t clientWidth;
        Rect settings, hide;
    } cases[] = {
        {322, {292, 2, 305, 15}, {307, 2, 320, 15}},
        {300, {270, 2, 283, 15}, {285, 2, 298, 15}},
        {100, {70, 2, 83, 15}, {85, 2, 98, 15}},
        {640, {610, 2, 623, 15}, {625, 2, 638, 15}},
    };
    for (const auto& c : cases) {
        // The rectangle is the outer one, so 8 is added for the frame on both sides; the height of
        // 208 leaves 200 for the client area.
        setWindowPos(window, false, {0, 0, c.clientWidth + 8, 208});
        processEvents();
        EXPECT_EQ(clientRect(window).width(), c.clientWidth);
        EXPECT_EQ(theApp->settingsButtonRect, c.settings) << c.clientWidth;
        EXPECT_EQ(theApp->hideButtonRect, c.hide) << c.clientWidth;
        EXPECT_EQ(theApp->closeButtonRect, (Rect{2, 2, 15, 15}));
    }
}

// The limits are given to the window system as outer sizes: 100 + 8 = 108 at the least, 640 + 8 =
// 648 by 480 + 8 = 488 at the most. The odd values put into maxSize and maxPosition beforehand
// show that the handler leaves those two fields alone.
TEST_F(MainWindowTest, SizeLimitsKeepTheClientBetween100x100And640x480) {
    MinMaxInfo info;
    info.maxSize = {1111, 2222};
    info.maxPosition = {-3, -4};
    EXPECT_EQ(mainWindowProc(window, kGetMinMaxInfo, 0, reinterpret_cast<LParam>(&info)), 0);
    EXPECT_EQ(info.minTrackSize, (Point{108, 108}));
    EXPECT_EQ(info.maxTrackSize, (Point{648, 488}));
    EXPECT_EQ(info.maxSize, (Point{1111, 2222}));
    EXPECT_EQ(info.maxPosition, (Point{-3, -4}));

    // Dragging the bottom-right corner far in and far out stops at the limits.
    simulatePress(window, {329, 249});
    // Pointer positions are relative to the window's outer corner. The press at (329, 249) was on
    // the last pixel of the 330 x 250 window, which is in the sizing frame, so this move resizes
    // rather than drags.
    simulateMouseMove(window, {-500, -500}, true);
    simulateRelease(window, {-500, -500});
    EXPECT_EQ(clientRect(window), (Rect{0, 0, 100, 100}));
    // The window is now 108 x 108 outside, so its bottom-right pixel has moved to (107, 107).
    simulatePress(window, {107, 107});
    simulateMouseMove(window, {2000, 2000}, true);
    simulateRelease(window, {2000, 2000});
    EXPECT_EQ(clientRect(window), (Rect{0, 0, 640, 480}));
    // Sizing by the bottom-right corner must leave the top-left corner where it was, even when the
    // drag is cut off at a limit.
    EXPECT_EQ(windowRect(window).left, 100);
    EXPECT_EQ(windowRect(window).top, 100);
}

TEST_F(MainWindowTest, TitleStripFollowsThePointerWithOneRepaintPerChange) {
    std::atomic<int> repaints{0};
    // Installed only now, after SetUp has shown the window and run its events, so the count starts
    // from a settled window.
    setInvalidateHook([&](Window*) { ++repaints; });
    enum Step { Move, Leave };
    // The repaint column is a running total, not a count per step. Rows 0 to 17 show the strip and
    // row 18 hides it, so moving from 17 to 0 adds nothing, while 0 to 18 adds one. A leave hides
    // it too, and a later move below the strip adds no repaint.
    const struct {
        Step step;
        int y;
        bool hidden;
        int repaints;
    } steps[] = {
        {Move, 30, true, 0},  {Move, 17, false, 1}, {Move, 0, false, 1}, {Move, 18, true, 2},
        {Move, 200, true, 2}, {Move, 5, false, 3},  {Leave, 0, true, 4}, {Move, 40, true, 4},
        {Move, 17, false, 5}, {Leave, 0, true, 6},
    };
    for (const auto& s : steps) {
        if (s.step == Move) {
            simulateMouseMove(window, clientToWindow({50, s.y}));
            // Leave tracking ends with each leave, so a move has to turn it on again; without that
            // the next leave would go unnoticed and the strip would stay visible.
            EXPECT_TRUE(theApp->mouseTracking) << "after a move to y " << s.y;
        } else {
            simulateLeave(window);
            EXPECT_FALSE(theApp->mouseTracking);
        }
        EXPECT_EQ(theApp->titleStripHidden, s.hidden) << s.step << " " << s.y;
        EXPECT_EQ(repaints.load(), s.repaints) << s.step << " " << s.y;
    }
}

TEST_F(MainWindowTest, BeforeTheFirstFrameTheWindowIsBlackWithTheStatus) {
    auto image = shot();
    ASSERT_EQ(image->width(), 322);
    ASSERT_EQ(image->height(), 242);
    EXPECT_EQ(image->pixel(0, 0), kBlack);
    EXPECT_EQ(image->pixel(321, 241), kBlack);
    EXPECT_EQ(image->pixel(9, 25), kBlack);   // left of the text
    EXPECT_EQ(image->pixel(12, 19), kBlack);  // above it
    // The shape of the glyphs depends on the font, so the status box is judged by counts over 70 x
    // 14 pixels instead of by exact pixels.
    int white = 0, dark = 0;
    for (int y = 20; y < 34; ++y) {
        for (int x = 10; x < 80; ++x) {
            const std::uint32_t p = image->pixel(x, y);
            white += p == 0xFFFFFFFFu;
            // Only the blue byte is tested for darkness, and pure black is left out so that the
            // window's background cannot pass for text.
            dark += p != kBlack && (p & 0xFF) < 0x60;
        }
    }
    EXPECT_GT(white, 100) << "an opaque white box behind the text";
    EXPECT_GT(dark, 10) << "dark glyphs inside it";
    // The strip is hidden until the pointer comes.
    EXPECT_EQ(image->pixel(100, 5), kBlack);
}

TEST_F(MainWindowTest, FrameIsStretchedOverTheClientAreaAndEmptyStatusDrawsNothing) {
    {
        // The frame and the status text are shared with the frame worker and change together under
        // this lock. The block ends before the window is painted, so that painting can take the
        // lock itself.
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->frameBitmap = twoColourFrame();
        theApp->frameWidth = 2;
        theApp->frameHeight = 1;
        theApp->statusText.clear();
    }
    auto image = shot();
    // Each of the two source pixels covers 161 of the 322 columns, and the points stay away from
    // the seam. (12, 22) and (60, 25) lie where the status box would be, so blue there shows that
    // an empty text draws no box.
    const struct {
        int x, y;
        std::uint32_t colour;
    } points[] = {
        {0, 0, 0xFF0000FF},   {60, 25, 0xFF0000FF},   {12, 22, 0xFF0000FF},   {0, 241, 0xFF0000FF},
        {321, 0, 0xFFFF0000}, {270, 120, 0xFFFF0000}, {321, 241, 0xFFFF0000},
    };
    for (const auto& p : points) {
        EXPECT_EQ(image->pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
    }
}

TEST_F(MainWindowTest, AFrameOfTheClientAreasOwnSizeIsCopiedPixelForPixel) {
    // A pattern whose every pixel differs from its neighbours: any scaling or smoothing, or
    // a shift by one, shows.
    const auto colour = [](int x, int y) {
        // Blue flips between 0x0F and 0xF0 at every step sideways or down, while red and green
        // vary with the position. Pixel (1, 0), for example, has red 37, green 3 and blue 0xF0,
        // which makes 0xFF2503F0.
        return 0xFF000000u | (static_cast<std::uint32_t>(x * 37 + y) & 0xFF) << 16 |
               (static_cast<std::uint32_t>(y * 53 + x * 3) & 0xFF) << 8 |
               (((x ^ y) & 1) != 0 ? 0xF0u : 0x0Fu);
    };
    std::unique_ptr<Bitmap> frame = createFrameBitmap(322, 242);
    ASSERT_NE(frame, nullptr);
    for (int y = 0; y < 242; ++y) {
        std::uint8_t* row = frame->row(y);
        for (int x = 0; x < 322; ++x) {
            const std::uint32_t c = colour(x, y);
            // A row stores 4 bytes a pixel with blue first, so the colour is taken apart from its
            // low byte upwards.
            row[4 * x] = static_cast<std::uint8_t>(c);
            row[4 * x + 1] = static_cast<std::uint8_t>(c >> 8);
            row[4 * x + 2] = static_cast<std::uint8_t>(c >> 16);
            row[4 * x + 3] = 0xFF;
        }
    }
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        // The application object takes over the bitmap, and the local pointer is empty from here
        // on. Width and height are set under the same lock so that they match the bitmap whenever
        // a reader holds it.
        theApp->frameBitmap = std::move(frame);
        theApp->frameWidth = 322;
        theApp->frameHeight = 242;
        theApp->statusText.clear();
    }
    auto image = shot();
    int mismatches = 0;
    for (int y = 0; y < 242; ++y) {
        for (int x = 0; x < 322; ++x) {
            // The counter goes up only when a pixel differs. All 77924 pixels are counted, but
            // just the first three mismatches are printed.
            if (image->pixel(x, y) != colour(x, y) && ++mismatches <= 3) {
                ADD_FAILURE() << x << "," << y << ": " << std::hex << image->pixel(x, y) << " want "
                              << colour(x, y);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(MainWindowTest, ShownStripHasItsGradientAndTheThreeButtons) {
    // Set directly, with no pointer move, so the test depends on painting alone.
    theApp->titleStripHidden = false;
    auto image = shot();
    for (int y = 0; y < 17; ++y) {
        // These columns fall outside all three buttons, which cover 2 to 14, 292 to 304 and 307 to
        // 319. The same colour in every column shows that the one-pixel-wide strip bitmap is
        // spread over the full width.
        for (int x : {0, 20, 100, 200, 290, 321}) {
            ASSERT_EQ(image->pixel(x, y), kStripRows[y]) << x << "," << y;
        }
    }
    EXPECT_EQ(image->pixel(100, 17), kBlack);  // the strip is 17 rows
    const struct {
        const Bitmap* bitmap;
        Rect at;
    } buttons[] = {
        {theApp->closeBitmap.get(), theApp->closeButtonRect},
        {theApp->settingsBitmap.get(), theApp->settingsButtonRect},
        {theApp->hideBitmap.get(), theApp->hideButtonRect},
    };
    EXPECT_EQ(theApp->hideButtonRect, (Rect{307, 2, 320, 15}));
    for (const auto& b : buttons) {
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 13; ++x) {
                // The buttons are drawn over the strip at their own size, so each bitmap pixel
                // must appear unchanged at the button's corner plus its offset.
                ASSERT_EQ(image->pixel(b.at.left + x, b.at.top + y), b.bitmap->pixel(x, y))
                    << b.at.left << ": " << x << "," << y;
            }
        }
    }
}

TEST_F(MainWindowTest, EveryWayOfClosingSavesTheWindowAndCameraAndEndsTheLoop) {
    enum How { CloseButton, WindowManager, WindowManagerWhileHidden };
    // The file stores a position and a size, not the four edges: {40, 50, 400, 330} becomes width
    // 360 and height 280. A negative position such as -20 is kept as it is.
    const struct {
        How how;
        Rect outer;
        std::int32_t camera;
        const char* lines[5];
    } cases[] = {
        {CloseButton,
         {40, 50, 400, 330},
         3,
         {"x 40\r\n", "y 50\r\n", "width 360\r\n", "height 280\r\n", "camera 3\r\n"}},
        {WindowManager,
         {-20, 10, 300, 250},
         0,
         {"x -20\r\n", "y 10\r\n", "width 320\r\n", "height 240\r\n", "camera 0\r\n"}},
        // The hidden window still has its rectangle, and that is what is stored.
        {WindowManagerWhileHidden,
         {70, 80, 278, 288},
         9,
         {"x 70\r\n", "y 80\r\n", "width 208\r\n", "height 208\r\n", "camera 9\r\n"}},
    };
    for (const auto& c : cases) {
        setWindowPos(window, false, c.outer);
        processEvents();
        theApp->currentCamera = c.camera;
        switch (c.how) {
            case CloseButton:
                simulatePress(window, clientToWindow({2, 2}));
                break;
            case WindowManager:
                simulateClose(window);
                break;
            // Nothing in the loop shows the window again, so this case has to stay the last; one
            // placed after it would begin with a hidden window.
            case WindowManagerWhileHidden:
                simulatePress(window, clientToWindow({theApp->hideButtonRect.left, 2}));
                ASSERT_FALSE(isWindowVisible(window));
                simulateClose(window);
                break;
        }
        // The loop returns only because closing has posted a quit, and it uses that quit up, so
        // the next case starts with none pending.
        EXPECT_EQ(platform::runMessageLoop(), 0) << c.how;  // the quit is already posted
        EXPECT_EQ(theApp->settings.camera, c.camera);
        const std::string file = config.read();
        for (const char* line : c.lines) {
            EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
        }
    }
}

TEST_F(MainWindowTest, PressesOffTheButtonsAndOnSettingsWhileConnectingDragTheWindow) {
    theApp->connecting = true;
    // Button rectangles exclude their right and bottom edges, so for the close button {2, 2, 15,
    // 15} the coordinate 15 is already outside. (300, 10) is inside the settings button and drags
    // only because connecting is set.
    const Point presses[] = {
        {15, 15},   // just outside the close button
        {2, 15},    // below it
        {300, 10},  // settings button, refused while connecting
        {150, 100},
    };
    for (const Point& at : presses) {
        const Rect before = windowRect(window);
        const Point start = clientToWindow(at);
        simulatePress(window, start);
        simulateMouseMove(window, {start.x + 25, start.y + 10}, true);
        // The window has followed the pointer by (25, 10), so relative to the window the pointer
        // is back at the place where it was pressed.
        simulateRelease(window, start);
        const Rect after = windowRect(window);
        EXPECT_EQ(after.left, before.left + 25) << at.x << "," << at.y;
        EXPECT_EQ(after.top, before.top + 10) << at.x << "," << at.y;
        EXPECT_TRUE(isWindowVisible(window));
        EXPECT_EQ(theApp->settingsDialog.load(), nullptr);
    }
}

TEST_F(MainWindowTest, HideButtonHidesAndStopsTheFrameTimer) {
    // No worker runs in this fixture, so the test starts timer 2 itself to give the hide button
    // something to stop.
    setTimer(window, 2, 500, nullptr);
    // The buttons act where they sit, even while the strip is not drawn.
    ASSERT_TRUE(theApp->titleStripHidden);
    simulatePress(window, clientToWindow({310, 5}));
    EXPECT_FALSE(isWindowVisible(window));
    EXPECT_TRUE(theApp->windowHidden);
    EXPECT_FALSE(isTimerRunning(window, 2));
}

// The expected bytes fit alpha times 2.55 with the fraction dropped and the low byte kept. 50
// gives 127.5 and so 127; -10 gives -25, whose low byte is 231. 100 comes out as 254, not 255, and
// the two extreme inputs, whose products do not fit in 32 bits, give 0.
TEST(OpacityFromAlpha, ByteFromPercent) {
    const struct {
        std::int32_t alpha;
        std::uint8_t opacity;
    } cases[] = {
        {0, 0},
        {1, 2},
        {10, 25},
        {20, 51},
        {50, 127},
        {99, 252},
        {-10, 231},
        {-1, 254},
        {100, 254},
        {2000000000, 0},
        {-2147483647 - 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opacityFromAlpha(c.alpha), c.opacity) << c.alpha;
    }
}

TEST_F(MainWindowTest, TransparencyFromPercentKeepsTheTopmostBand) {
    setTopmost(window, true);
    // From 100 percent up the window stops being layered and counts as fully opaque, so the 254
    // that the byte conversion gives for 100 is not used. The cases switch layering on and off in
    // turn, and neither change may cost the window its topmost place or hide it.
    const struct {
        std::int32_t alpha;
        bool layered;
        std::uint8_t opacity;
    } cases[] = {
        {50, true, 127},   {100, false, 255}, {0, true, 0},
        {150, false, 255}, {99, true, 252},   {-10, true, 231},
    };
    for (const auto& c : cases) {
        applyTransparency(c.alpha);
        EXPECT_EQ(isLayered(window), c.layered) << c.alpha;
        EXPECT_EQ(layeredOpacity(window), c.opacity) << c.alpha;
        EXPECT_TRUE(isTopmost(window)) << c.alpha;
        EXPECT_TRUE(isWindowVisible(window)) << c.alpha;
    }
}

TEST_F(MainWindowTest, HotkeyEightFlipsAutomaticSwitching) {
    ASSERT_EQ(theApp->autoSwitch.load(), 1);
    EXPECT_EQ(sendMessage(window, kHotkey, 8, 0), 0);
    EXPECT_EQ(theApp->autoSwitch.load(), 0);
    // Another hotkey id is answered with 0 as well but must leave the switch alone.
    EXPECT_EQ(sendMessage(window, kHotkey, 5, 0), 0);
    EXPECT_EQ(theApp->autoSwitch.load(), 0);
    EXPECT_EQ(sendMessage(window, kHotkey, 8, 0), 0);
    EXPECT_EQ(theApp->autoSwitch.load(), 1);
}

TEST_F(MainWindowTest, WithoutTheApplicationObjectMessagesGetDefaultProcessing) {
    OvistoApp* app = theApp;
    theApp = nullptr;
    // With the object present, this size would move the settings button to 270 and the press below
    // would hit the close button. The unchanged rectangle and the visible window at the end show
    // that neither message was acted on.
    EXPECT_EQ(mainWindowProc(window, kSize, 0, makePointParam(300, 200)), 0);
    EXPECT_EQ(mainWindowProc(window, kLeftButtonDown, 0, makePointParam(2, 2)), 0);
    // Put back before anything reads it again. The checks above are EXPECTs, so a failure there
    // still reaches this line and later code does not find a null pointer.
    theApp = app;
    EXPECT_EQ(theApp->settingsButtonRect, (Rect{292, 2, 305, 15}));
    EXPECT_TRUE(isWindowVisible(window));
}

TEST(Resources, ButtonBitmapsArePixelExact) {
    initApplication();
    // '#' glyph, '.' face; the frame is drawn around them.
    const struct {
        int id;
        const char* rows[13];
    } buttons[] = {
        {105,
         {"             ", "             ", "             ", "   ##  ##    ", "    ####     ",
          "     ##      ", "    ####     ", "   ##  ##    ", "             ", "             ",
          "             ", "             ", "             "}},
        {106,
         {"             ", "             ", "  ##         ", "  ## #####   ", "             ",
          "  ##         ", "  ## #####   ", "             ", "  ##         ", "  ## #####   ",
          "             ", "             ", "             "}},
        {107,
         {"             ", "             ", "             ", "             ", "             ",
          "             ", "             ", "   ######    ", "   ######    ", "             ",
          "             ", "             ", "             "}},
    };
    for (const auto& b : buttons) {
        auto bitmap = loadBitmap(nullptr, b.id);
        ASSERT_NE(bitmap, nullptr) << b.id;
        ASSERT_EQ(bitmap->width(), 13);
        ASSERT_EQ(bitmap->height(), 13);
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 13; ++x) {
                std::uint32_t want = 0xFFD4D0C8;
                // The order of these tests decides the corners. The dark outer edge wins at (12,
                // 0) and (0, 12), the white edge wins over the grey one at (11, 0), and a glyph
                // pixel, tested last, replaces any of them.
                if (x == 12 || y == 12) {
                    want = 0xFF404040;
                } else if (x == 0 || y == 0) {
                    want = 0xFFFFFFFF;
                } else if (x == 11 || y == 11) {
                    want = 0xFF808080;
                }
                if (b.rows[y][x] == '#') {
                    want = 0xFF233B53;
                }
                ASSERT_EQ(bitmap->pixel(x, y), want) << b.id << ": " << x << "," << y;
            }
        }
    }
    // Compared with the same table as the painted strip, so a failure here points to the bitmap
    // and a failure only there points to the drawing.
    auto strip = loadBitmap(nullptr, 104);
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->width(), 1);
    ASSERT_EQ(strip->height(), 17);
    for (int y = 0; y < 17; ++y) {
        EXPECT_EQ(strip->pixel(0, y), kStripRows[y]) << y;
    }
    // An id with no bitmap gives null instead of an empty image.
    EXPECT_EQ(loadBitmap(nullptr, 108), nullptr);
}

// The child of a test below ends the way the program does, at once, its temporary folders
// removed first; the exit code carries the result.
[[noreturn]] void endChild() {
    // Read before the clean-up and passed on as the exit code, since the parent process sees
    // nothing else of the checks made in the child.
    const bool failed = ::testing::Test::HasFailure();
    // endProcess does not return, so the destructors of the objects in the calling block never run
    // and their folders have to be removed here.
    removeRemainingTempDirs();
    endProcess(failed ? 1 : 0);
}

// The real connection worker starts here and is never stopped, so the test runs in a fresh
// process of its own and ends it the way the program does: at once, with nothing torn down
// under the worker. The exit code carries the result.
TEST(CreateMainWindow, ShownAtTheStoredRectangleTopmostAndTranslucentEvenForAHiddenStart) {
    // In this style the child starts the test program afresh instead of carrying on from a fork,
    // so it inherits no threads or window state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stored position and size give the edges 60 + 330 = 390 and 70 + 250 = 320, and alpha 50
    // gives opacity 127. A failed ASSERT leaves the block before endChild, and the test framework
    // counts that return as a failure too.
    EXPECT_EXIT(
        {
            initApplication();
            ScopedConfigFile config("host 127.0.0.1\r\nport " +
                                    std::to_string(closedLoopbackPort()) +
                                    "\r\nx 60\r\ny 70\r\nwidth 330\r\nheight 250\r\n"
                                    "alwaystop on\r\nalpha 50\r\n");
            theApp = new OvistoApp(nullptr, 0);  // a show command asking for a hidden window
            createMainWindow();
            Window* window = theApp->mainWindow;
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(isWindowVisible(window));
            EXPECT_FALSE(theApp->windowHidden);
            EXPECT_EQ(windowRect(window), (Rect{60, 70, 390, 320}));
            EXPECT_EQ(clientRect(window), (Rect{0, 0, 322, 242}));
            EXPECT_TRUE(isTopmost(window));
            EXPECT_TRUE(isLayered(window));
            EXPECT_EQ(layeredOpacity(window), 127);
            EXPECT_EQ(theApp->hideButtonRect, (Rect{307, 2, 320, 15}));
            EXPECT_NE(theApp->titleStripBitmap, nullptr);
            EXPECT_NE(theApp->closeBitmap, nullptr);
            EXPECT_NE(theApp->settingsBitmap, nullptr);
            EXPECT_NE(theApp->hideBitmap, nullptr);
            endChild();
        },
        ::testing::ExitedWithCode(0), "");
}

// Whatever rectangle the file holds, the limits come from the window's fixed sizing frame:
// the stored rectangle is brought within them at once, and a drag of the bottom-right corner
// stops at a client area of 100 x 100 and of 640 x 480.
TEST(CreateMainWindow, SizeLimitsComeFromTheFixedFrameWhateverRectangleIsStored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stored sizes are outer ones, and each dimension is limited separately: 8 x 300 would leave a
    // client area of 0 x 292 and becomes 100 x 292. The last row is exactly at a limit in both
    // directions and passes unchanged.
    const struct {
        int width, height;
        Rect client;  // at creation
    } stored[] = {
        {4, 4, {0, 0, 100, 100}},     {0, 0, {0, 0, 100, 100}},     {-30, 7, {0, 0, 100, 100}},
        {8, 300, {0, 0, 100, 292}},   {330, 250, {0, 0, 322, 242}}, {5000, 3000, {0, 0, 640, 480}},
        {108, 488, {0, 0, 100, 480}},
    };
    for (const auto& s : stored) {
        // Every row gets its own child, as the worker cannot be stopped between rows. The drags
        // start 2 pixels inside the outer corner, within the 4-pixel frame; once the window has
        // shrunk to 108 x 108 that point is (106, 106).
        EXPECT_EXIT(
            {
                initApplication();
                // The camera list never comes, so the worker asks for no dialog meanwhile.
                ScriptedServer silent([](const ScriptedRequest&, ScriptedConnection& c) {
                    // Far longer than the case takes. The child ends through endProcess, so it
                    // never waits for this sleep to finish.
                    c.sleepFor(std::chrono::minutes(10));
                });
                ScopedConfigFile config("host 127.0.0.1\r\nport " + std::to_string(silent.port()) +
                                        "\r\nx 60\r\ny 70\r\nwidth " + std::to_string(s.width) +
                                        "\r\nheight " + std::to_string(s.height) + "\r\n");
                theApp = new OvistoApp(nullptr, 1);
                createMainWindow();
                Window* window = theApp->mainWindow;
                ASSERT_NE(window, nullptr);
                processEvents();
                EXPECT_EQ(clientRect(window), s.client);

                const Rect outer = windowRect(window);
                simulatePress(window, {outer.width() - 2, outer.height() - 2});
                simulateMouseMove(window, {-500, -500}, true);
                simulateRelease(window, {-500, -500});
                EXPECT_EQ(clientRect(window), (Rect{0, 0, 100, 100}));
                simulatePress(window, {106, 106});
                simulateMouseMove(window, {3000, 3000}, true);
                simulateRelease(window, {3000, 3000});
                EXPECT_EQ(clientRect(window), (Rect{0, 0, 640, 480}));
                EXPECT_EQ(windowRect(window).left, 60);
                EXPECT_EQ(windowRect(window).top, 70);
                endChild();
            },
            ::testing::ExitedWithCode(0), "")
            << "stored " << s.width << " x " << s.height;
    }
}

}  // namespace
