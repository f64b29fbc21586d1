// Where a saved window rectangle ends up on the screens there are now.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ui/window_placement.h"

namespace platform {
// Runs reachablePlace over a table of saved rectangles, each with the screen areas present and the
// place expected. A window that has to move keeps its size unless the area is too small for it,
// and with no areas it stays where it was. This printer is in the namespace of Rect because
// GoogleTest finds it by argument-dependent lookup, so a failed comparison shows the four edges.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace platform

namespace {

using platform::Rect;

constexpr std::int32_t kFrame = 4;
// The lower size limit wins over the screen: on the 80 by 60 area the window still comes out 108
// by 108.
const platform::Point kMin{108, 108};
const platform::Point kMax{648, 488};

TEST(WindowPlacement, StaysWhileTheScreensHoldItsTitleStripElseMovesWhollyOntoTheNearest) {
    const Rect one{0, 0, 1280, 1024};
    const Rect panel{0, 0, 1280, 1000};  // a dock takes the bottom 24 rows
    const Rect left{0, 0, 1280, 1024};
    const Rect right{1280, 0, 2560, 1024};
    // Above row 200 this leaves nothing to the right of column 1280, so a strip at row 100
    // reaching to 1430 is partly uncovered.
    const Rect lower{1280, 200, 2560, 1224};  // a second monitor set lower
    struct Case {
        const char* what;
        Rect outer;
        std::vector<Rect> areas;
        Rect expected;
    };
    // Except in the two small-screen cases the window is 330 by 250, so moved to the right edge of
    // a 1280-wide area it gets left = 1280 - 330 = 950, and above the dock top = 1000 - 250 = 750.
    const std::vector<Case> cases = {
        {"wholly on the screen", {100, 200, 430, 450}, {one}, {100, 200, 430, 450}},
        {"its bottom off the screen: the strip is still there",
         {100, 900, 430, 1150},
         {one},
         {100, 900, 430, 1150}},
        {"far off to the right and above", {3000, -500, 3330, -250}, {one}, {950, 0, 1280, 250}},
        {"the strip's right end off the screen",
         {1000, 100, 1330, 350},
         {one},
         {950, 100, 1280, 350}},
        {"a 33-pixel sliver at the top edge", {100, -217, 430, 33}, {one}, {100, 0, 430, 250}},
        {"the strip under a dock", {100, 990, 430, 1240}, {panel}, {100, 750, 430, 1000}},
        {"across two monitors on purpose",
         {1100, 100, 1430, 350},
         {left, right},
         {1100, 100, 1430, 350}},
        {"across two monitors, the strip partly over a gap",
         {1100, 100, 1430, 350},
         {left, lower},
         {950, 100, 1280, 350}},
        {"the second monitor unplugged", {2000, 300, 2330, 550}, {left}, {950, 300, 1280, 550}},
        {"nearer the second monitor",
         {2700, 500, 3030, 750},
         {left, right},
         {2230, 500, 2560, 750}},
        {"larger than a small screen: cut, within the limits",
         {0, 0, 648, 488},
         {{0, 0, 400, 300}},
         {0, 0, 400, 300}},
        {"a screen below the smallest window",
         {500, 500, 608, 608},
         {{0, 0, 80, 60}},
         {0, 0, 108, 108}},
        {"no screen known", {3000, 3000, 3330, 3250}, {}, {3000, 3000, 3330, 3250}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reachablePlace(c.outer, kFrame, c.areas, kMin, kMax), c.expected) << c.what;
    }
}

}  // namespace
