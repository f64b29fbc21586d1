// The smoothed stretch of 32-bit pixels used for pictures that do not fit the window 1:1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/smooth_scale.h"

namespace {

using platform::smoothScale;

std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& src, int sw, int sh, int dw,
                                  int dh) {
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(dw * dh), 0xDEADBEEFu);
    smoothScale(src.data(), sw, sh, sw, dst.data(), dw, dh, dw);
    return dst;
}

TEST(SmoothScaleTest, BlendsBetweenPixelCentresAndRepeatsTheEdges) {
    // Two pixels stretched over eight: the target centres fall at -0.375, -0.125, 0.125, ...
    // source pixels, so two pixels at each end are the edge colour and the middle four step
    // evenly between them, every byte on its own.
    const std::vector<std::uint32_t> src = {0xFF00FF00u, 0xFFFF00FFu};
    const std::uint8_t rising[] = {0, 0, 32, 96, 159, 223, 255, 255};
    const std::vector<std::uint32_t> dst = scaled(src, 2, 1, 8, 1);
    for (int x = 0; x < 8; ++x) {
        const std::uint32_t up = rising[x];
        const std::uint32_t want = 0xFF000000u | up << 16 | (255 - up) << 8 | up;
        EXPECT_EQ(dst[static_cast<std::size_t>(x)], want) << x;
    }
    // The same down the columns, one alone and five side by side.
    EXPECT_EQ(scaled(src, 1, 2, 1, 8), dst);
    std::vector<std::uint32_t> rows(5, src[0]);
    rows.resize(10, src[1]);
    const std::vector<std::uint32_t> columns = scaled(rows, 5, 2, 5, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(columns[static_cast<std::size_t>(y * 5 + x)],
                      dst[static_cast<std::size_t>(y)])
                << x << "," << y;
        }
    }
}

TEST(SmoothScaleTest, UnchangedAxesAndSinglePixelsAreCopiedExactly) {
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {
        {5, 3, 5, 3},  // the same size: a copy
        {5, 3, 5, 7},  // stretched down only: each column keeps its own pixels
        {1, 1, 9, 4},  // one pixel fills the whole target
        {1, 3, 6, 3},  // one column spread across
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> src(static_cast<std::size_t>(c.sw * c.sh));
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x3B1F57u & 0xFFFFFFu);
        }
        const std::vector<std::uint32_t> dst = scaled(src, c.sw, c.sh, c.dw, c.dh);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                const std::uint32_t got = dst[static_cast<std::size_t>(y * c.dw + x)];
                // Along an unchanged axis the target index is the source index; a single
                // source pixel is index 0.
                const int sx = c.sw == 1 ? 0 : x;
                if (c.sh == c.dh) {
                    ASSERT_EQ(got, src[static_cast<std::size_t>(y * c.sw + sx)])
                        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << x
                        << "," << y;
                } else {
                    // Blended down the column, but never with another column's pixels.
                    const std::uint32_t top = src[static_cast<std::size_t>(sx)];
                    const std::uint32_t bottom =
                        src[static_cast<std::size_t>((c.sh - 1) * c.sw + sx)];
                    if (y == 0) {
                        ASSERT_EQ(got, top) << x;
                    }
                    if (y == c.dh - 1) {
                        ASSERT_EQ(got, bottom) << x;
                    }
                }
            }
        }
    }
}

TEST(SmoothScaleTest, AnEvenPictureStaysEvenAndPaddingNeverShows) {
    // The camera-size stretches; a flat colour whose bytes are 0x00 and 0xFF would show any
    // carry from one byte into the next, and the source rows are padded with another colour
    // that must never be read.
    const std::uint32_t colour = 0xFF00FFFFu;
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{320, 240, 322, 242}, {480, 270, 322, 242}, {7, 5, 640, 480}, {641, 3, 2, 2}};
    for (const auto& c : cases) {
        const int stride = c.sw + 3;
        std::vector<std::uint32_t> src(static_cast<std::size_t>(stride * c.sh), 0xFF123456u);
        for (int y = 0; y < c.sh; ++y) {
            for (int x = 0; x < c.sw; ++x) {
                src[static_cast<std::size_t>(y * stride + x)] = colour;
            }
        }
        std::vector<std::uint32_t> dst(static_cast<std::size_t>(c.dw * c.dh), 0);
        smoothScale(src.data(), c.sw, c.sh, stride, dst.data(), c.dw, c.dh, c.dw);
        int wrong = 0;
        for (std::uint32_t p : dst) {
            wrong += p != colour;
        }
        EXPECT_EQ(wrong, 0) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(SmoothScaleTest, TheWiderInstructionsGiveTheSamePixels) {
    if (!platform::scaleKernelsAvailable(platform::ScaleKernels::Avx2)) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    // Widths around the four and eight pixels done at a time, so every tail is met; the
    // camera-size stretches; shrinks and a single column.
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{320, 240, 322, 242}, {480, 270, 322, 242}, {3, 2, 5, 7}, {2, 2, 9, 3},
                 {13, 11, 4, 4},       {640, 480, 101, 99},  {1, 4, 6, 9}, {7, 5, 7, 13},
                 {100, 1, 331, 2},     {5, 5, 1, 1}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> src(static_cast<std::size_t>(c.sw * c.sh));
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = static_cast<std::uint32_t>(i * 2654435761u);
        }
        std::vector<std::uint32_t> narrow(static_cast<std::size_t>(c.dw * c.dh), 1);
        std::vector<std::uint32_t> wide(narrow.size(), 2);
        smoothScale(src.data(), c.sw, c.sh, c.sw, narrow.data(), c.dw, c.dh, c.dw,
                    platform::ScaleKernels::Sse2);
        smoothScale(src.data(), c.sw, c.sh, c.sw, wide.data(), c.dw, c.dh, c.dw,
                    platform::ScaleKernels::Avx2);
        EXPECT_EQ(narrow, wide) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

}  // namespace
