// The size label asked for a window, and the timer period asked for a frame rate.
#include <gtest/gtest.h>

#include <string>

#include "net/frames.h"

namespace {

TEST(ChooseSizeLabelTest, LargestListedSizeThatFitsTheClientArea) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        bool maxSize;
        std::wstring label;
    } cases[] = {
        {322, 242, false, L"320x240"},  // the default window
        {400, 300, false, L"352x288"},
        {640, 480, false, L"640x480"},
        {1920, 1080, false, L"640x480"},  // the small square sizes never beat 640 x 480
        {220, 180, false, L"220x180"},    // a row fits exactly
        {219, 180, false, L"1"},          // one pixel short of row 1: the squares take over
        // Row 7 is taken after row 1 because it is taller (182 > 180), although narrower.
        {230, 190, false, L"2"},
        {210, 190, false, L"2"},
        {200, 250, false, L"3"},
        {176, 182, false, L"2"},
        {100, 100, false, L"0"},
        {90, 90, false, L""},  // nothing fits
        {0, 0, false, L""},
        {-5, 300, false, L""},  // signed: a negative width fits nothing
        {100, 100, true, L"640x480"},
        {90, 90, true, L"640x480"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseSizeLabel(c.width, c.height, c.maxSize), c.label)
            << c.width << " x " << c.height << (c.maxSize ? " maxSize" : "");
    }
}

TEST(FramePeriodTest, ThousandDividedByTheRateTruncating) {
    struct Case {
        std::int32_t freq;
        std::int32_t period;
    } cases[] = {
        {1, 1000},
        {2, 500},
        {3, 333},
        {7, 142},
        {1000, 1},
        {2000, 0},
        // No meaningful rate: one frame a second rather than a negative period or a division
        // by zero.
        {0, 1000},
        {-3, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framePeriodMs(c.freq), c.period) << "freq " << c.freq;
    }
}

}  // namespace
