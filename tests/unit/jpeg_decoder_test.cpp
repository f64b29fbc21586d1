// JPEG decoding into the frame bitmap: the scale chosen for the window, pixel layout, colour
// handling, broken and hostile frames, and the memory source.
#include <gtest/gtest.h>

#include <jerror.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "decode/jpeg_decoder.h"
#include "support/app_config.h"
#include "support/jpeg_fixtures.h"
#include "support/stdout_capture.h"

// The largest single allocation made through operator new, to show that an absurd picture
// size is refused before its buffer is asked for; and a limit above which operator new fails,
// to stand for a machine short of memory.
namespace {
std::atomic<std::size_t> largestAllocation{0};
std::atomic<std::size_t> allocationLimit{SIZE_MAX};
// The size is recorded before the limit is applied, so a request that is refused still counts in
// largestAllocation. Only C++ allocations pass through here; what C code gets from malloc directly
// is not seen.
void* trackedAllocate(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends either when this
    // size is stored or when another thread has stored one at least as large.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (size > allocationLimit.load()) {
        throw std::bad_alloc();
    }
    // operator new must return a distinct non-null pointer even for zero bytes, while malloc(0)
    // may return null; hence the one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

// These replacements hold for the whole test program, not just this file. Every form of new takes
// its memory from malloc, so every form of delete below must give it back with free.
void* operator new(std::size_t size) {
    return trackedAllocate(size);
}
void* operator new[](std::size_t size) {
    return trackedAllocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms must be replaced as well, since the compiler may call them instead of the plain
// ones; the size is not needed by free.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using jpegfix::Rgb;

// Gives each test a fresh OvistoApp reachable through theApp. Members are built in the order
// declared and destroyed in reverse, so config outlives app.
class JpegDecoderTest : public ::testing::Test {
  protected:
    JpegDecoderTest() : app(nullptr, 1) { theApp = &app; }
    // The destructor's body runs before the members are destroyed, so theApp is cleared while app
    // still exists and never dangles.
    ~JpegDecoderTest() override { theApp = nullptr; }

    ScopedConfigFile config;  // before the app: it points the configuration at a temp dir
    OvistoApp app;
};

// Counts the lines that begin with prefix. A last line without a newline is counted too, but a
// final newline does not open another, empty line: in "a\nb\n" the position ends at 4, the size of
// the text, and the loop stops after two lines.
int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        // compare clamps its length to the end of the text, so a prefix longer than what is left
        // simply does not match.
        if (text.compare(at, prefix.size(), prefix) == 0) {
            ++n;
        }
        at = end + 1;
    }
    return n;
}

// Red, green, blue of pixel (x, y), y counted from the top, read from the bitmap's rows.
Rgb rowPixel(const platform::Bitmap& b, int x, int y) {
    // A pixel takes four bytes, stored blue, green, red, pad, so the indexes run backwards to give
    // red first.
    const std::uint8_t* p = b.row(y) + 4 * x;
    return {p[2], p[1], p[0]};
}

// The tolerance holds for each channel on its own and is inclusive; the differences are not added
// up.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// Every fourth byte of a 32-bit row is the pad the library sets to 0xFF; 0 when all are.
int unsetPads(const platform::Bitmap& b) {
    int bad = 0;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            // The comparison adds 1 for a pad that is not 0xFF and 0 otherwise.
            bad += b.row(y)[4 * x + 3] != 0xFF;
        }
    }
    return bad;
}

// A scale may fall short of the area by at most four pixels a side, and by no more than about a
// fiftieth of the side: 320 for 324 passes and 320 for 325 does not, but 100 for 103 fails with
// only three missing. If even full size falls short, full size is taken. The result 0 means that
// no scale fits the pixel budget.
TEST(ChooseScaleDenominatorTest, SmallestScaleThatCoversTheAreaWithinThePixelBudget) {
    struct Case {
        std::uint32_t width, height;  // the picture
        std::int32_t coverWidth, coverHeight;
        unsigned denominator;
        const char* why;
    } cases[] = {
        {3840, 2160, 322, 242, 8, "default window: 480 x 270"},
        {1920, 1080, 322, 242, 4, "480 x 270; 1/8 would be 240 x 135"},
        {640, 480, 322, 242, 2, "320 x 240, two pixels short"},
        {640, 480, 640, 480, 1, "the window's own size"},
        {640, 480, 324, 244, 2, "four pixels short: still taken"},
        {640, 480, 325, 242, 1, "five pixels short in width"},
        {640, 480, 322, 245, 1, "five pixels short in height"},
        {320, 240, 640, 480, 1, "smaller than the window: full size, stretched"},
        {1, 1, 322, 242, 1, "one pixel"},
        {641, 481, 322, 242, 2, "odd: rounded up to 321 x 241"},
        {633, 473, 322, 242, 1, "odd: 317 x 237 falls five short"},
        {1921, 1081, 241, 136, 8, "odd: 241 x 136 exactly"},
        {640, 480, 100, 100, 4, "smallest client: 160 x 120; 80 x 60 is short"},
        {640, 480, 0, 0, 8, "no area to cover"},
        {16, 16, 8, 8, 2, "a small area is covered exactly: 8 x 8"},
        {16, 16, 9, 8, 1, "one pixel short of a 9 pixel side is too much"},
        {400, 400, 102, 102, 4, "100 x 100: two short, a fiftieth of the side"},
        {400, 400, 103, 103, 2, "100 x 100 would be three short"},
        // Device pixel ratio 2: the default window is 644 x 484 device pixels, the largest
        // 1280 x 960.
        {640, 480, 644, 484, 1, "ratio 2, default window"},
        {1280, 960, 644, 484, 2, "ratio 2: 640 x 480, four short"},
        {1280, 960, 646, 484, 1, "ratio 2: six short"},
        {3840, 2160, 644, 484, 4, "ratio 2: 960 x 540"},
        {3840, 2160, 1280, 960, 2, "ratio 2, largest window: 1920 x 1080"},
        // Over the budget at the scale the window asks for: the next smaller one that fits.
        {3840, 2160, 1920, 1440, 2, "ratio 3 asks for the full 8.3 megapixels"},
        {8192, 8192, 1280, 960, 8, "2048 x 2048 is over the budget; 1024 x 1024 is not"},
        {65535, 255, 322, 242, 4, "a strip: 16384 x 64 is the first within the budget"},
        {8192, 8192, 322, 242, 8, "1024 x 1024"},
        {65500, 4096, 322, 242, 0, "8188 x 512 even at 1/8"},
        {65500, 65500, 322, 242, 0, "8188 x 8188 even at 1/8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseScaleDenominator(c.width, c.height, c.coverWidth, c.coverHeight),
                  c.denominator)
            << c.width << " x " << c.height << " for " << c.coverWidth << " x " << c.coverHeight
            << ": " << c.why;
    }
}

TEST_F(JpegDecoderTest, PicturesComeOutAtTheChosenScaleAsTheLibraryRoundsIt) {
    // The library rounds scaled sizes up, so 641 x 481 at 1/2 is 321 x 241. The output sizes are
    // written out here rather than computed, so that the decoder and the reference cannot agree on
    // a wrong one.
    const struct {
        int width, height;
        std::int32_t coverWidth, coverHeight;
        unsigned denominator;
        int outWidth, outHeight;
    } cases[] = {
        {3840, 2160, 322, 242, 8, 480, 270}, {1920, 1080, 322, 242, 4, 480, 270},
        {640, 480, 322, 242, 2, 320, 240},   {640, 480, 640, 480, 1, 640, 480},
        {641, 481, 322, 242, 2, 321, 241},   {1921, 1081, 241, 136, 8, 241, 136},
        {633, 473, 322, 242, 1, 633, 473},   {1280, 960, 644, 484, 2, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string jpeg = jpegfix::makeColourJpeg(c.width, c.height);
        const std::unique_ptr<platform::Bitmap> b = decodeFrame(jpeg, c.coverWidth, c.coverHeight);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width(), c.outWidth);
        EXPECT_EQ(b->height(), c.outHeight);
        // The scaled picture is the library's own scaled decode of the same file.
        std::vector<std::uint8_t> plain;
        int pw = 0, ph = 0, components = 0;
        // The reference decode is given the expected denominator, not the one decodeFrame chose,
        // so a different choice shows up as a difference in size.
        ASSERT_TRUE(jpegfix::decodePlain(jpeg, plain, &pw, &ph, &components, c.denominator));
        // The reference is indexed with pw as its row length below, so a wrong width has to stop
        // the test here.
        ASSERT_EQ(pw, c.outWidth);
        // The first, a middle and the last row and column are sampled; the last ones matter most
        // for odd sizes, where rounding up leaves a partly filled edge.
        for (int y : {0, c.outHeight / 2, c.outHeight - 1}) {
            for (int x : {0, c.outWidth / 3, c.outWidth - 1}) {
                const std::uint8_t* p = &plain[(y * pw + x) * 3];
                EXPECT_EQ(rowPixel(*b, x, y), (Rgb{p[0], p[1], p[2]})) << x << ", " << y;
            }
        }
    }
}

TEST_F(JpegDecoderTest, FixturesDecodeToTopDownRowsOfBlueGreenRedAndOpaquePad) {
    struct Case {
        const char* name;
        std::string jpeg;
        int width;
        int height;
        // Expected colour of every pixel; when empty, the library's plain decode of the same
        // file (red, green, blue or grey) is the reference.
        std::function<Rgb(int, int)> expected;
        // Greatest difference allowed in each channel. It is 0 where the library's own decode is
        // the reference, and 2 or 3 where the expected colour is written by hand and the lossy
        // coding and colour conversion may shift it slightly.
        int tolerance;
    };
    // These options store the samples as red, green and blue without the usual conversion to
    // luminance and chrominance, so the decoder has to follow the file's colour space rather than
    // assume one.
    jpegfix::ColourOptions rgbOptions;
    rgbOptions.width = 30;
    rgbOptions.height = 20;
    rgbOptions.storeRgb = true;
    const std::string rgbStored = jpegfix::makeColourJpeg(rgbOptions);
    const Case cases[] = {
        {"colour 320x240", jpegfix::makeColourJpeg(320, 240), 320, 240, nullptr, 0},
        {"221 wide", jpegfix::makeColourJpeg(221, 37), 221, 37, nullptr, 0},
        {"camera-like 640x480", jpegfix::makeColourJpeg(640, 480, jpegfix::Pattern::Camera), 640,
         480, nullptr, 0},
        {"one pixel", jpegfix::makeColourJpeg(1, 1), 1, 1, nullptr, 0},
        {"stored as red, green, blue", rgbStored, 30, 20, nullptr, 0},
        {"progressive", jpegfix::makeProgressiveJpeg(97, 61), 97, 61, nullptr, 0},
        {"grey", jpegfix::makeGrayJpeg(50, 21), 50, 21, nullptr, 0},
        {"pure red", jpegfix::makeSolidJpeg(16, 16, {255, 0, 0}), 16, 16,
         [](int, int) {
             return Rgb{255, 0, 0};
         },
         2},
        {"CMYK red", jpegfix::makeCmykJpeg(19, 9, 0, 255, 255, 0), 19, 9,
         [](int, int) {
             // No cyan, full magenta and full yellow: red is kept whole while green and blue are
             // wholly absorbed.
             return Rgb{255, 0, 0};
         },
         2},
        {"CMYK half-black cyan", jpegfix::makeCmykJpeg(8, 8, 255, 0, 0, 128), 8, 8,
         [](int, int) {
             // Full cyan removes the red. A black of 128 leaves 255 - 128 = 127 of green and blue.
             return Rgb{0, 127, 127};
         },
         2},
        {"YCCK red", jpegfix::makeCmykJpeg(19, 9, 0, 255, 255, 0, true), 19, 9,
         [](int, int) {
             // The same inks as in the CMYK case, but stored as YCCK, so one more conversion is
             // undone and the tolerance is one higher.
             return Rgb{255, 0, 0};
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoded for an area of its own size, so at full scale.
        const std::unique_ptr<platform::Bitmap> b = decodeFrame(c.jpeg, c.width, c.height);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width(), c.width);
        EXPECT_EQ(b->height(), c.height);
        EXPECT_EQ(unsetPads(*b), 0);

        std::vector<std::uint8_t> plain;
        int pw = 0, ph = 0, components = 0;
        // The reference is needed only where no colour is given. Its size is asserted because the
        // loop below indexes plain by the case's width and height.
        if (!c.expected) {
            ASSERT_TRUE(jpegfix::decodePlain(c.jpeg, plain, &pw, &ph, &components));
            ASSERT_EQ(pw, c.width);
            ASSERT_EQ(ph, c.height);
        }
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                Rgb want;
                if (c.expected) {
                    want = c.expected(x, y);
                } else if (components == 1) {
                    // A grey reference has one byte a pixel, and the bitmap must repeat it in all
                    // three channels.
                    const std::uint8_t v = plain[y * c.width + x];
                    want = {v, v, v};
                } else {
                    const std::uint8_t* p = &plain[(y * c.width + x) * 3];
                    want = {p[0], p[1], p[2]};
                }
                const Rgb got = rowPixel(*b, x, y);
                // The counter moves only for a pixel that is off, and only the first three are
                // described; the rest are still counted, so a wholly wrong picture does not flood
                // the log.
                if (!near(got, want, c.tolerance) && ++mismatches <= 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << describe(got)
                                  << ", want " << describe(want);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(JpegDecoderTest, PureRedIsStoredBlueGreenRedThenOpaqueAndDrawsAsRed) {
    // Stored as red, green, blue, the colour survives compression exactly.
    const std::unique_ptr<platform::Bitmap> b =
        decodeFrame(jpegfix::makeSolidJpeg(9, 5, {255, 0, 0}, true), 9, 5);
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const std::uint8_t* p = b->row(y) + 4 * x;
            // All four bytes are compared at once, so a swapped channel order or an unset pad
            // fails on the first pixel.
            ASSERT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 255}))
                << x << ", " << y;
            // The same bytes 00 00 FF FF read as one little-endian number: alpha and red are 0xFF,
            // green and blue are 0.
            ASSERT_EQ(b->pixel(x, y), 0xFFFF0000u) << "as the painter reads it";
        }
    }
}

TEST_F(JpegDecoderTest, TheTopRowOfThePictureIsTheBitmapsFirst) {
    StdoutCapture capture;
    const std::unique_ptr<platform::Bitmap> b =
        decodeFrame(jpegfix::makeColourJpeg(320, 240), 320, 240);
    // A good picture writes nothing at all to standard output.
    EXPECT_EQ(capture.finish(), "");
    ASSERT_NE(b, nullptr);
    // The gradient: red rises to the right, green downwards.
    jpegfix::ColourOptions gradient;
    // The four corners and a centre point. With the rows upside down (0, 0) and (0, 239) would
    // change places, and the green gradient would show it.
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {160, 120}}) {
        const std::uint32_t argb = b->pixel(x, y);
        // The casts keep the low eight bits, so each shift leaves just one channel and the alpha
        // is dropped.
        const Rgb got{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                      static_cast<std::uint8_t>(argb)};
        // The pattern is computed from default options, so these must describe the same gradient
        // that makeColourJpeg draws when given only a size.
        const Rgb want = jpegfix::patternPixel(gradient, x, y);
        EXPECT_TRUE(near(got, want, 8))
            << "(" << x << ", " << y << ") is " << describe(got) << ", want " << describe(want);
    }
}

TEST_F(JpegDecoderTest, EmptyBodyGivesNothingAndLogsOnlyAtLevelOne) {
    for (auto [level, output] :
         {std::pair{0, ""}, {1, "No avaible character to read form stream\n"}}) {
        // app belongs to this test's own fixture, so the level does not need to be put back
        // afterwards.
        app.logLevel = level;
        StdoutCapture capture;
        EXPECT_EQ(decodeFrame("", 322, 242), nullptr);
        EXPECT_EQ(capture.finish(), output) << "logLevel " << level;
    }
}

TEST_F(JpegDecoderTest, BrokenFramesWriteOneFatalLineAndGiveNothing) {
    const std::string good = jpegfix::makeColourJpeg(64, 48);
    // Bodies that hold a zero byte are built with an explicit length, because a plain literal
    // would end at that byte. In the HTML case 0x3c and 0x68 are "<" and "h", the first two bytes
    // of the body.
    const struct {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"garbage", std::string("\x01\x02\x03garbage\xFF\x00", 12), "Not a JPEG file"},
        {"HTML page", "<html><body><h1>500 Internal Server Error</h1></body></html>\r\n",
         "Not a JPEG file: starts with 0x3c 0x68"},
        {"only the start marker", std::string("\xFF\xD8", 2), ""},
        // Found only by jpeg_finish_decompress, after every row was decoded.
        {"second frame header after the scan", jpegfix::withTrailingFrameHeader(good),
         "two SOF markers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture capture;
        // The last case shows that a picture already decoded in full is still dropped when
        // finishing fails.
        EXPECT_EQ(decodeFrame(c.body, 64, 48), nullptr);
        const std::string out = capture.finish();
        // Exactly one line is wanted, so an error must not be reported a second time on its way
        // out of the decoder.
        EXPECT_EQ(countLines(out, "jpeg_fatal_error: "), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(JpegDecoderTest, HostileFramesAreRefusedOrDecodedWithinTheBudget) {
    const std::string small = jpegfix::makeColourJpeg(64, 8);
    const std::string smallProgressive = jpegfix::makeProgressiveJpeg(64, 8);
    const std::string colour = jpegfix::makeColourJpeg(320, 240);
    // The progressive claims differ in coefficient memory: at two bytes each and one and a half
    // per pixel, 8192 x 8192 needs 196608 KiB, but 2048 x 2048 only 12288 KiB, below the 16384
    // allowed. The larger one is refused although its 1024 x 1024 output would fit the pixel
    // budget. With 400 bytes of ones about 200 bad codes pass the limit of 100 warnings; 20 bytes
    // give about 10.
    const struct {
        const char* name;
        std::string body;
        std::int32_t coverWidth, coverHeight;
        // Refused: the fatal line's text. Decoded: empty, and the size it comes out at.
        const char* refusal;
        int width, height;
    } cases[] = {
        // Small files whose frame headers claim huge pictures; the data that is missing
        // comes out of the substitute end marker.
        {"8192 x 8192 claimed", jpegfix::withFrameSize(small, 8192, 8192), 322, 242, "", 1024,
         1024},
        {"8192 x 8192 claimed, largest window at ratio 2",
         jpegfix::withFrameSize(small, 8192, 8192), 1280, 960, "", 1024, 1024},
        {"8193 x 8 claimed: wider than any camera, yet cheap",
         jpegfix::withFrameSize(small, 8193, 8), 322, 242, "", 8193, 8},
        {"65500 x 65500 claimed", jpegfix::withFrameSize(small, 65500, 65500), 322, 242,
         "Picture of 65500x65500 pixels is too large to decode even at 1/8 scale", 0, 0},
        {"65500 x 4096 claimed", jpegfix::withFrameSize(small, 65500, 4096), 322, 242,
         "too large to decode even at 1/8 scale", 0, 0},
        // Progressive: every coefficient is kept, whatever the scale.
        {"progressive 8192 x 8192 claimed", jpegfix::withFrameSize(smallProgressive, 8192, 8192),
         322, 242, "Picture needs 196608 KiB of coefficients for its scans, more than 16384 KiB", 0,
         0},
        {"progressive 2048 x 2048 claimed", jpegfix::withFrameSize(smallProgressive, 2048, 2048),
         322, 242, "", 512, 512},
        {"190 scans", jpegfix::makeScanPerCoefficientJpeg(64, 48, false), 64, 48,
         "Progressive JPEG image has more than 100 scans", 0, 0},
        {"64 scans", jpegfix::makeScanPerCoefficientJpeg(64, 48, true), 64, 48, "", 64, 48},
        // About one bad Huffman code for every two bytes of one-bits.
        {"400 bytes of bad codes", jpegfix::withOnesForScanData(colour, 400), 320, 240,
         "More than 100 corrupt-data warnings in one picture", 0, 0},
        {"20 bytes of bad codes", jpegfix::withOnesForScanData(colour, 20), 320, 240, "", 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bodies were built with the table, and the reset comes right before the decode, so
        // their allocations do not count against the case.
        largestAllocation = 0;
        StdoutCapture capture;
        const std::unique_ptr<platform::Bitmap> b =
            decodeFrame(c.body, c.coverWidth, c.coverHeight);
        const std::string out = capture.finish();
        if (*c.refusal != '\0') {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(countLines(out, "jpeg_fatal_error: "), 1) << out;
            // The added newline ties the text to the end of its line, so a message that goes on
            // after it would not match.
            EXPECT_NE(out.find(std::string(c.refusal) + "\n"), std::string::npos) << out;
            // The check is selected by the word "claimed" in the case's name, so a new case with a
            // forged size needs that word to be covered by it.
            if (std::string(c.name).find("claimed") != std::string::npos) {
                // Refused from the header alone.
                EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
            }
        } else {
            ASSERT_NE(b, nullptr) << out;
            EXPECT_EQ(b->width(), c.width);
            EXPECT_EQ(b->height(), c.height);
            EXPECT_EQ(unsetPads(*b), 0);
            EXPECT_EQ(countLines(out, "jpeg_fatal_error: "), 0) << out;
            // However many warnings, only the picture's first is written.
            EXPECT_LE(countLines(out, "jpeg_message: "), 1) << out;
        }
    }
}

TEST_F(JpegDecoderTest, APictureTooLargeForTheMemoryAtHandGivesNothing) {
    // 8192 x 8192 decodes at 1/8; the 1024 row pointers are more than the memory at hand.
    const std::string body = jpegfix::withFrameSize(jpegfix::makeColourJpeg(64, 8), 8192, 8192);
    StdoutCapture capture;
    bool thrown = false;
    std::unique_ptr<platform::Bitmap> b;
    // The limit is set only once the body and the capture exist, since from here on any larger
    // request in the program fails, not just the decoder's.
    allocationLimit = 4096;
    try {
        b = decodeFrame(body, 322, 242);
    } catch (...) {
        // Anything thrown is caught and noted rather than let out, because the limit below has to
        // be lifted in either case.
        thrown = true;
    }
    // This comes before the capture is finished and the results are checked, as both may allocate
    // more than 4096 bytes.
    allocationLimit = SIZE_MAX;
    capture.finish();
    EXPECT_FALSE(thrown);
    EXPECT_EQ(b, nullptr);
}

TEST_F(JpegDecoderTest, ABodyThatEndsBeforeThePictureIsNoFrame) {
    // A body delimited by the connection's close has no length to tell that it was cut; the
    // decoder is what notices, and half a picture over grey must not be shown as a frame.
    const std::string baseline = jpegfix::makeColourJpeg(320, 240, jpegfix::Pattern::Camera);
    const std::string progressive = jpegfix::makeProgressiveJpeg(320, 240);
    struct Case {
        const char* what;
        std::string body;
    };
    // Cutting the last two bytes removes just the end marker, so that body holds all of its scan
    // data and is still refused. The other cuts lose real data, in baseline, progressive and CMYK
    // form.
    const std::vector<Case> cases = {
        {"cut half-way through the scan", jpegfix::truncateInScan(baseline, 0.5)},
        {"cut just before the end marker", baseline.substr(0, baseline.size() - 2)},
        {"a progressive picture cut in its scans", jpegfix::truncateInScan(progressive, 0.7)},
        {"a CMYK picture cut half-way",
         jpegfix::truncateInScan(jpegfix::makeCmykJpeg(64, 48, 10, 20, 30, 40), 0.5)},
    };
    for (const auto& c : cases) {
        StdoutCapture capture;
        const std::unique_ptr<platform::Bitmap> part = decodeFrame(c.body, 320, 240);
        const std::string out = capture.finish();
        EXPECT_EQ(part, nullptr) << c.what;
        // The whole output is compared: one warning and no fatal line, so the cut is noticed
        // through the library's warning and not through an error.
        EXPECT_EQ(out, "jpeg_message: Premature end of JPEG file\n") << c.what;
    }
    // The same pictures whole are frames, and the decoder keeps no trace of the cut ones.
    for (const std::string& whole : {baseline, progressive}) {
        ASSERT_NE(decodeFrame(whole, 320, 240), nullptr);
    }
}

// A decompressor driven directly, with the viewer's error manager.
struct DirectDecompressor {
    // cinfo keeps a pointer to err, so err is declared first and destroyed last, and an object of
    // this type must not be copied or moved.
    JpegErrorManager err;
    jpeg_decompress_struct cinfo;
    DirectDecompressor() {
        // The error manager has to be in place before the decompressor is created, because
        // creation already reports its errors through it.
        cinfo.err = jpegErrorManager(&err);
        jpeg_create_decompress(&cinfo);
    }
    ~DirectDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

TEST_F(JpegDecoderTest, SkipInputDataStaysInsideTheBodyOrTheSubstituteMarker) {
    const std::string body = "0123456789";
    const auto* begin = reinterpret_cast<const JOCTET*>(body.data());
    // Skipping past the end goes on through the two-byte end marker, supplied again as often as
    // needed, so only the parity of the excess counts. 1000 is 990 too many, which uses the marker
    // up and leaves 0 bytes; 1001 is 991 too many and leaves 1. Skipping exactly 10 empties the
    // body without a refill or a warning, and a negative count does nothing.
    const struct {
        long count;
        long offset;  // into the body; -1: into the substitute marker
        std::size_t left;
        int warnings;
    } cases[] = {
        {0, 0, 10, 0},  {-7, 0, 10, 0}, {4, 4, 6, 0},     {10, 10, 0, 0},
        {11, -1, 1, 1}, {12, -1, 0, 1}, {1000, -1, 0, 1}, {1001, -1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.count));
        DirectDecompressor d;
        jpeg_memory_src(&d.cinfo, begin, body.size());
        StdoutCapture capture;
        d.cinfo.src->skip_input_data(&d.cinfo, c.count);
        const std::string out = capture.finish();
        // One warning is expected even for 1000 bytes, where the marker is supplied hundreds of
        // times.
        EXPECT_EQ(countLines(out, "jpeg_message: Premature end of JPEG file"), c.warnings) << out;
        EXPECT_EQ(d.cinfo.src->bytes_in_buffer, c.left);
        if (c.offset >= 0) {
            EXPECT_EQ(d.cinfo.src->next_input_byte, begin + c.offset);
        } else {
            const JOCTET* p = d.cinfo.src->next_input_byte;
            // One past the body's last byte is ruled out too, so the pointer must have moved to
            // the separate marker.
            EXPECT_FALSE(p >= begin && p <= begin + body.size());
            const std::vector<JOCTET> rest(p, p + c.left);
            const std::vector<JOCTET> marker{0xFF, 0xD9};
            // What is left must be the tail of the marker: with one byte left that is 0xD9, with
            // none there is nothing to compare.
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), marker.end() - c.left));
        }
    }
}

TEST_F(JpegDecoderTest, FillInputBufferSuppliesTheEndMarkerAndWarnsOnce) {
    DirectDecompressor d;
    const std::string body = "xy";
    jpeg_memory_src(&d.cinfo, reinterpret_cast<const JOCTET*>(body.data()), body.size());
    StdoutCapture capture;
    // Nothing is consumed between the calls, yet each one must offer the full two bytes again. The
    // source never runs dry and never asks the library to suspend, so a decoder that wants more
    // data always reaches an end marker.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(d.cinfo.src->fill_input_buffer(&d.cinfo));
        ASSERT_EQ(d.cinfo.src->bytes_in_buffer, 2u);
        EXPECT_EQ(d.cinfo.src->next_input_byte[0], 0xFF);
        EXPECT_EQ(d.cinfo.src->next_input_byte[1], 0xD9);
    }
    EXPECT_EQ(capture.finish(), "jpeg_message: Premature end of JPEG file\n");
    // The code left in the error manager shows that the line came from the library's own
    // end-of-file warning.
    EXPECT_EQ(d.cinfo.err->msg_code, JWRN_JPEG_EOF);
}

TEST_F(JpegDecoderTest, MemorySourceIsReusedButAForeignOneIsNotWrittenInto) {
    DirectDecompressor d;
    const std::string body = "abc";
    const auto* bytes = reinterpret_cast<const JOCTET*>(body.data());
    jpeg_memory_src(&d.cinfo, bytes, 3);
    jpeg_source_mgr* first = d.cinfo.src;
    jpeg_memory_src(&d.cinfo, bytes + 1, 2);
    // The second call must reuse the manager already installed and only point it at the new bytes.
    EXPECT_EQ(d.cinfo.src, first);
    EXPECT_EQ(d.cinfo.src->next_input_byte, bytes + 1);
    EXPECT_EQ(d.cinfo.src->bytes_in_buffer, 2u);
    EXPECT_EQ(d.cinfo.src->resync_to_restart, jpeg_resync_to_restart);

    // A bare source manager has no room for the spare area behind it.
    auto foreign = std::make_unique<jpeg_source_mgr>();
    d.cinfo.src = foreign.get();
    jpeg_memory_src(&d.cinfo, bytes, 3);
    EXPECT_NE(d.cinfo.src, foreign.get());
    StdoutCapture capture;
    // The refill is what writes the substitute marker into the spare area, so it is called to show
    // that it works on the new manager.
    d.cinfo.src->fill_input_buffer(&d.cinfo);
    capture.finish();
    EXPECT_EQ(foreign->next_input_byte, nullptr);
}

// ERREXIT does not return: it calls the error manager's exit routine, which here throws
// JpegException.
void failOnRefill(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EMPTY);
}

TEST_F(JpegDecoderTest, FatalErrorInsideReadScanlinesUnwindsThroughTheLibrary) {
    const std::string cut =
        jpegfix::truncateInScan(jpegfix::makeColourJpeg(320, 240, jpegfix::Pattern::Camera), 0.5);
    StdoutCapture capture;
    // Declared outside the block so that the count can be checked after the decompressor is gone.
    JDIMENSION rowsBeforeError = 0;
    bool thrown = false;
    {
        DirectDecompressor d;
        jpeg_memory_src(&d.cinfo, reinterpret_cast<const JOCTET*>(cut.data()), cut.size());
        // The handler is replaced after jpeg_memory_src has installed its own and before the
        // header is read, so running out of data becomes an error instead of a substitute marker.
        // The lambda captures nothing, which lets it convert to the plain function pointer the
        // library calls.
        d.cinfo.src->fill_input_buffer = [](j_decompress_ptr c) -> boolean {
            failOnRefill(c);
            // Not reached, since the call above throws; it only satisfies the return type.
            return TRUE;
        };
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_start_decompress(&d.cinfo);
        std::vector<JSAMPLE> row(d.cinfo.output_width * d.cinfo.output_components);
        JSAMPROW rowPointer = row.data();
        try {
            while (d.cinfo.output_scanline < d.cinfo.output_height) {
                // The exception starts in the refill handler and crosses the library's own frames
                // before it gets to the catch below, so the library must be built in a way that
                // allows unwinding.
                jpeg_read_scanlines(&d.cinfo, &rowPointer, 1);
                // output_scanline is the number of rows finished so far. The assignment is skipped
                // when the read throws, so the last good count remains.
                rowsBeforeError = d.cinfo.output_scanline;
            }
        } catch (const JpegException&) {
            thrown = true;
        }
        // The destructor then destroys the half-used decompressor; under the address
        // sanitizer a leak or a bad free shows here.
    }
    EXPECT_TRUE(thrown);
    // More than no rows and fewer than all 240 means that the error came while rows were being
    // read, not from the header or the start of decompression.
    EXPECT_GT(rowsBeforeError, 0u);
    EXPECT_LT(rowsBeforeError, 240u);
    EXPECT_EQ(capture.finish(), "jpeg_fatal_error: Empty input file\n");
}

}  // namespace
