// The Windows layer's frame path: DIB sections kept for the next bitmap of their size, the
// smoothed stretch the frame worker prepares for the client area and the paint reuses, and
// the frame worker's puts, which go only at the size of the target's client area.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/bitmap_impl_windows.h"
#include "platform/frame_presenter.h"
#include "platform/paint.h"
#include "platform/smooth_scale.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/test_window.h"

using namespace platform;

namespace {

// A colour of its own for every pixel of every seed.
std::uint32_t patternPixel(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^
                      static_cast<std::uint32_t>(y) * 40503u ^ seed * 97u;
    v ^= v >> 13;
    return 0xFF000000u | (v & 0x00FFFFFFu);
}

void fill(Bitmap& bitmap, std::uint32_t seed) {
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap.row(y));
        for (std::int32_t x = 0; x < bitmap.width(); ++x) {
            row[x] = patternPixel(x, y, seed);
        }
    }
}

// The first pixel that is not the seed's, as "x,y"; empty when all are.
std::string firstOtherPixel(const Bitmap& bitmap, std::uint32_t seed) {
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        for (std::int32_t x = 0; x < bitmap.width(); ++x) {
            if (bitmap.pixel(x, y) != patternPixel(x, y, seed)) {
                return std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return {};
}

// What the shared stretch makes of the bitmap at width x height, as pixel() reads it.
std::vector<std::uint32_t> smoothed(const Bitmap& bitmap, std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    smoothScale(reinterpret_cast<const std::uint32_t*>(bitmap.row(0)), bitmap.width(),
                bitmap.height(), bitmap.width(), out.data(), width, height, width);
    for (std::uint32_t& pixel : out) {
        pixel |= 0xFF000000u;
    }
    return out;
}

// The test window paints black, then `painted` stretched onto `paintedAt`.
const Bitmap* painted = nullptr;
Rect paintedAt;

LResult paintProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (message == kPaint) {
        PaintContext dc = beginPaint(window);
        dc.fillBlack(clientRect(window));
        if (painted != nullptr) {
            dc.stretchBitmap(*painted, paintedAt);
        }
        endPaint(window, dc);
        return 0;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

Window* makeWindow() {
    Window* window = makeTestWindow(L"FramePresenterTest", paintProc);
    showWindow(window, true);
    processEvents();
    return window;
}

TEST(FrameBitmapsWindows, BitmapsAliveTogetherNeverShareRowsWhateverWentBefore) {
    const struct {
        std::int32_t width, height;
    } sizes[] = {
        {640, 480}, {322, 242}, {1, 1}, {4000, 3000},  // larger than the sections kept for reuse
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        std::vector<std::unique_ptr<Bitmap>> alive;
        std::vector<std::uint32_t> seeds;
        std::uint32_t seed = 1;
        // Made, filled and freed in the order frames give: two at a time, over and over, with
        // a stretch made for some; then three at once.
        for (int round = 0; round < 6; ++round) {
            alive.push_back(createFrameBitmap(size.width, size.height));
            ASSERT_NE(alive.back(), nullptr);
            fill(*alive.back(), seed);
            seeds.push_back(seed++);
            if (round % 2 == 0) {
                ASSERT_NE(stretchedTo(*alive.back()->impl, 7, 5), nullptr);
            }
            if (alive.size() == 2 && round < 5) {
                alive.erase(alive.begin());
                seeds.erase(seeds.begin());
            }
        }
        for (std::size_t i = 0; i < alive.size(); ++i) {
            EXPECT_EQ(firstOtherPixel(*alive[i], seeds[i]), "") << "bitmap " << i;
        }
        alive.clear();
        // A bitmap to draw into is black, even in the room of a picture just freed.
        auto black = makeDibBitmap(size.width, size.height);
        ASSERT_NE(black, nullptr);
        EXPECT_EQ(black->pixel(0, 0), 0xFF000000u);
        EXPECT_EQ(black->pixel(size.width - 1, size.height - 1), 0xFF000000u);
        EXPECT_EQ(black->pixel(size.width / 2, size.height / 2), 0xFF000000u);
    }
}

TEST(FrameBitmapsWindows, PaintStretchIsTheSharedSmoothStretchAtItsPlace) {
    Window* window = makeWindow();
    const Rect client = clientRect(window);
    auto picture = createFrameBitmap(48, 27);
    ASSERT_NE(picture, nullptr);
    fill(*picture, 5);
    const Rect places[] = {
        {0, 0, 48, 27},                           // 1:1: the rows themselves
        {5, 7, 5 + 32, 7 + 24},                   // smaller, not at the corner
        {0, 0, client.width(), client.height()},  // the whole client area
        {3, 2, 3 + 61, 2 + 90},                   // wider one way, narrower the other
    };
    for (const Rect& place : places) {
        SCOPED_TRACE(testing::Message() << place.left << "," << place.top << " " << place.width()
                                        << "x" << place.height());
        painted = picture.get();
        paintedAt = place;
        // Twice: the second paint takes the stretch the first one kept.
        for (int paint = 0; paint < 2; ++paint) {
            auto shot = grabClientArea(window);
            ASSERT_NE(shot, nullptr);
            const std::vector<std::uint32_t> want =
                smoothed(*picture, place.width(), place.height());
            int wrong = 0;
            for (std::int32_t y = 0; y < client.height(); ++y) {
                for (std::int32_t x = 0; x < client.width(); ++x) {
                    const bool inside = place.contains(x, y);
                    const std::uint32_t expected =
                        inside ? want[static_cast<std::size_t>(y - place.top) * place.width() +
                                      (x - place.left)]
                               : 0xFF000000u;
                    if (shot->pixel(x, y) != expected && wrong++ < 3) {
                        ADD_FAILURE() << "paint " << paint << " pixel " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "paint " << paint;
        }
    }
    painted = nullptr;
}

TEST(FramePresenterWindows, PutsOnlyAtTheTargetsSizeWhatPrepareFrameStretchedForIt) {
    Window* window = makeWindow();
    const Rect client = clientRect(window);
    ASSERT_GT(client.width(), 0);
    setFrameTarget(window, false);

    // The client area's own size goes as it is, with nothing stretched.
    auto exact = createFrameBitmap(client.width(), client.height());
    fill(*exact, 1);
    prepareFrame(*exact);
    EXPECT_EQ(exact->impl->stretched, nullptr);
    EXPECT_TRUE(presentFrame(*exact));

    // Another size only once prepared, and then the same pixels as the paint of that size.
    auto other = createFrameBitmap(48, 27);
    fill(*other, 2);
    EXPECT_FALSE(presentFrame(*other));
    prepareFrame(*other);
    ASSERT_NE(other->impl->stretched, nullptr);
    const Bitmap::Impl& stretch = *other->impl->stretched;
    EXPECT_EQ(stretch.width, client.width());
    EXPECT_EQ(stretch.height, client.height());
    EXPECT_TRUE(presentFrame(*other));
    painted = other.get();
    paintedAt = client;
    auto shot = grabClientArea(window);
    ASSERT_NE(shot, nullptr);
    const std::vector<std::uint32_t> want = smoothed(*other, client.width(), client.height());
    EXPECT_EQ(shot->pixel(0, 0), want[0]);
    EXPECT_EQ(shot->pixel(client.width() - 1, client.height() - 1), want.back());
    EXPECT_EQ(other->impl->stretched.get(), &stretch) << "the paint made a stretch of its own";

    // Rows written again drop the stretch: it no longer shows them.
    fill(*other, 3);
    EXPECT_EQ(other->impl->stretched, nullptr);
    EXPECT_FALSE(presentFrame(*other));

    // Nothing goes while the title strip covers the picture, nor once the target is gone.
    setFrameTarget(window, true);
    auto covered = createFrameBitmap(48, 27);
    fill(*covered, 4);
    prepareFrame(*covered);
    EXPECT_EQ(covered->impl->stretched, nullptr);
    EXPECT_FALSE(presentFrame(*exact));
    setFrameTarget(window, false);
    EXPECT_TRUE(presentFrame(*exact));
    clearFrameTarget();
    EXPECT_FALSE(presentFrame(*exact));
    painted = nullptr;
}

}  // namespace
