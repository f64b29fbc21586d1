// JPEG decoding into the frame bitmap: pixel layout, colour handling, broken frames and the
// memory source.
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
void* trackedAllocate(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (size > allocationLimit.load()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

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
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using jpegfix::Rgb;

class JpegDecoderTest : public ::testing::Test {
  protected:
    JpegDecoderTest() : app(nullptr, 1) { theApp = &app; }
    ~JpegDecoderTest() override { theApp = nullptr; }

    ScopedConfigFile config;  // before the app: it points the configuration at a temp dir
    OvistoApp app;
};

int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.compare(at, prefix.size(), prefix) == 0) {
            ++n;
        }
        at = end + 1;
    }
    return n;
}

// Blue, green, red of picture pixel (x, y), y counted from the top.
Rgb dibPixel(const DibFrame& f, int x, int y) {
    const std::uint8_t* p = f.bits.get() + (f.header.biHeight - 1 - y) * f.stride + 3 * x;
    return {p[2], p[1], p[0]};
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

TEST_F(JpegDecoderTest, FixturesDecodeToPaddedBottomUpBlueGreenRed) {
    struct Case {
        const char* name;
        std::string jpeg;
        int width;
        int height;
        std::size_t stride;
        // Expected colour of every pixel; when empty, the library's plain decode of the same
        // file (red, green, blue or grey) is the reference.
        std::function<Rgb(int, int)> expected;
        int tolerance;
    };
    jpegfix::ColourOptions rgbOptions;
    rgbOptions.width = 30;
    rgbOptions.height = 20;
    rgbOptions.storeRgb = true;
    const std::string rgbStored = jpegfix::makeColourJpeg(rgbOptions);
    const Case cases[] = {
        {"colour 320x240", jpegfix::makeColourJpeg(320, 240), 320, 240, 960, nullptr, 0},
        {"221 wide", jpegfix::makeColourJpeg(221, 37), 221, 37, 664, nullptr, 0},
        {"camera-like 640x480", jpegfix::makeColourJpeg(640, 480, jpegfix::Pattern::Camera), 640,
         480, 1920, nullptr, 0},
        {"one pixel", jpegfix::makeColourJpeg(1, 1), 1, 1, 4, nullptr, 0},
        {"stored as red, green, blue", rgbStored, 30, 20, 92, nullptr, 0},
        {"progressive", jpegfix::makeProgressiveJpeg(97, 61), 97, 61, 292, nullptr, 0},
        {"grey", jpegfix::makeGrayJpeg(50, 21), 50, 21, 152, nullptr, 0},
        {"pure red", jpegfix::makeSolidJpeg(16, 16, {255, 0, 0}), 16, 16, 48,
         [](int, int) {
             return Rgb{255, 0, 0};
         },
         2},
        {"CMYK red", jpegfix::makeCmykJpeg(19, 9, 0, 255, 255, 0), 19, 9, 60,
         [](int, int) {
             return Rgb{255, 0, 0};
         },
         2},
        {"CMYK half-black cyan", jpegfix::makeCmykJpeg(8, 8, 255, 0, 0, 128), 8, 8, 24,
         [](int, int) {
             return Rgb{0, 127, 127};
         },
         2},
        {"YCCK red", jpegfix::makeCmykJpeg(19, 9, 0, 255, 255, 0, true), 19, 9, 60,
         [](int, int) {
             return Rgb{255, 0, 0};
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibFrame f;
        ASSERT_TRUE(decodeJpegToDib(c.jpeg, f));
        EXPECT_EQ(f.header.biSize, 40u);
        EXPECT_EQ(f.header.biWidth, c.width);
        EXPECT_EQ(f.header.biHeight, c.height);
        EXPECT_EQ(f.header.biPlanes, 1);
        EXPECT_EQ(f.header.biBitCount, 24);
        EXPECT_EQ(f.header.biCompression, 0u);
        EXPECT_EQ(f.header.biXPelsPerMeter, 0);
        EXPECT_EQ(f.header.biClrUsed, 0u);
        EXPECT_EQ(f.stride, c.stride);
        EXPECT_EQ(f.size, c.stride * c.height);
        EXPECT_EQ(f.header.biSizeImage, c.stride * c.height);

        std::vector<std::uint8_t> plain;
        int pw = 0, ph = 0, components = 0;
        if (!c.expected) {
            ASSERT_TRUE(jpegfix::decodePlain(c.jpeg, plain, &pw, &ph, &components));
            ASSERT_EQ(pw, c.width);
            ASSERT_EQ(ph, c.height);
        }
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            const std::uint8_t* row = f.bits.get() + (c.height - 1 - y) * c.stride;
            for (std::size_t pad = 3 * c.width; pad < c.stride; ++pad) {
                EXPECT_EQ(row[pad], 0) << "padding of picture row " << y;
            }
            for (int x = 0; x < c.width; ++x) {
                Rgb want;
                if (c.expected) {
                    want = c.expected(x, y);
                } else if (components == 1) {
                    const std::uint8_t v = plain[y * c.width + x];
                    want = {v, v, v};
                } else {
                    const std::uint8_t* p = &plain[(y * c.width + x) * 3];
                    want = {p[0], p[1], p[2]};
                }
                const Rgb got = dibPixel(f, x, y);
                if (!near(got, want, c.tolerance) && ++mismatches <= 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << describe(got)
                                  << ", want " << describe(want);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(JpegDecoderTest, PureRedIsStoredBlueGreenRed) {
    // Stored as red, green, blue, the colour survives compression exactly.
    DibFrame f;
    ASSERT_TRUE(decodeJpegToDib(jpegfix::makeSolidJpeg(9, 5, {255, 0, 0}, true), f));
    for (int y = 0; y < 5; ++y) {
        const std::uint8_t* row = f.bits.get() + y * f.stride;
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(row[3 * x], 0) << x << ", " << y;
            ASSERT_EQ(row[3 * x + 1], 0) << x << ", " << y;
            ASSERT_EQ(row[3 * x + 2], 255) << x << ", " << y;
        }
    }
}

TEST_F(JpegDecoderTest, NewPictureBecomesTheFrameBitmapTopRowUp) {
    StdoutCapture capture;
    decodeFrame(jpegfix::makeColourJpeg(320, 240));
    EXPECT_EQ(capture.finish(), "");
    ASSERT_NE(app.frameBitmap, nullptr);
    EXPECT_EQ(app.frameWidth, 320);
    EXPECT_EQ(app.frameHeight, 240);
    EXPECT_EQ(app.frameBitmap->width(), 320);
    EXPECT_EQ(app.frameBitmap->height(), 240);
    // The gradient: red rises to the right, green downwards.
    jpegfix::ColourOptions gradient;
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {160, 120}}) {
        const std::uint32_t argb = app.frameBitmap->pixel(x, y);
        const Rgb got{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                      static_cast<std::uint8_t>(argb)};
        const Rgb want = jpegfix::patternPixel(gradient, x, y);
        EXPECT_TRUE(near(got, want, 8))
            << "(" << x << ", " << y << ") is " << describe(got) << ", want " << describe(want);
    }

    // A later picture replaces it with its own size.
    decodeFrame(jpegfix::makeColourJpeg(221, 37));
    ASSERT_NE(app.frameBitmap, nullptr);
    EXPECT_EQ(app.frameWidth, 221);
    EXPECT_EQ(app.frameHeight, 37);
    EXPECT_EQ(app.frameBitmap->width(), 221);
}

TEST_F(JpegDecoderTest, EmptyBodyChangesNothingAndLogsOnlyAtLevelOne) {
    decodeFrame(jpegfix::makeColourJpeg(64, 48));
    platform::Bitmap* before = app.frameBitmap.get();
    for (auto [level, output] :
         {std::pair{0, ""}, {1, "No avaible character to read form stream\n"}}) {
        app.logLevel = level;
        StdoutCapture capture;
        decodeFrame("");
        EXPECT_EQ(capture.finish(), output) << "logLevel " << level;
        EXPECT_EQ(app.frameBitmap.get(), before);
        EXPECT_EQ(app.frameWidth, 64);
        EXPECT_EQ(app.frameHeight, 48);
    }
}

TEST_F(JpegDecoderTest, BrokenFramesWriteOneFatalLineAndKeepThePreviousPicture) {
    const std::string good = jpegfix::makeColourJpeg(64, 48);
    const struct {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"garbage", std::string("\x01\x02\x03garbage\xFF\x00", 12), "Not a JPEG file"},
        {"HTML page", "<html><body><h1>500 Internal Server Error</h1></body></html>\r\n",
         "Not a JPEG file: starts with 0x3c 0x68"},
        {"only the start marker", std::string("\xFF\xD8", 2), ""},
        {"absurd size", jpegfix::withFrameSize(good, 65500, 65500),
         "Maximum supported image dimension is 8192 pixels"},
        {"too wide", jpegfix::withFrameSize(good, 8193, 8), "Maximum supported image dimension"},
        // Found only by jpeg_finish_decompress, after the pixel buffer was filled.
        {"second frame header after the scan", jpegfix::withTrailingFrameHeader(good),
         "two SOF markers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decodeFrame(good);
        ASSERT_NE(app.frameBitmap, nullptr);
        platform::Bitmap* before = app.frameBitmap.get();
        largestAllocation = 0;
        StdoutCapture capture;
        decodeFrame(c.body);
        const std::string out = capture.finish();
        EXPECT_EQ(countLines(out, "jpeg_fatal_error: "), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(app.frameBitmap.get(), before);
        EXPECT_EQ(app.frameWidth, 64);
        EXPECT_EQ(app.frameHeight, 48);
        EXPECT_LT(largestAllocation.load(), std::size_t{16} << 20);
    }
}

TEST_F(JpegDecoderTest, LargestAcceptedSizeStillDecodes) {
    // The header claims more rows than the data holds; the rest comes out of the substitute
    // end marker.
    StdoutCapture capture;
    decodeFrame(jpegfix::withFrameSize(jpegfix::makeColourJpeg(64, 8), 8192, 8));
    capture.finish();
    EXPECT_EQ(app.frameWidth, 8192);
    EXPECT_EQ(app.frameHeight, 8);
}

TEST_F(JpegDecoderTest, APictureTooLargeForTheMemoryAtHandKeepsThePreviousOne) {
    decodeFrame(jpegfix::makeColourJpeg(64, 48));
    platform::Bitmap* before = app.frameBitmap.get();
    // 8192 x 8192 is accepted; its 192 MiB buffer is what cannot be had.
    const std::string body = jpegfix::withFrameSize(jpegfix::makeColourJpeg(64, 8), 8192, 8192);
    allocationLimit = std::size_t{64} << 20;
    StdoutCapture capture;
    EXPECT_NO_THROW(decodeFrame(body));
    capture.finish();
    allocationLimit = SIZE_MAX;
    EXPECT_EQ(app.frameBitmap.get(), before);
    EXPECT_EQ(app.frameWidth, 64);
    EXPECT_EQ(app.frameHeight, 48);
}

TEST_F(JpegDecoderTest, TruncatedScanIsShownAsFarAsItGoesWithOneWarning) {
    const std::string full = jpegfix::makeColourJpeg(320, 240, jpegfix::Pattern::Camera);
    const std::string cut = jpegfix::truncateInScan(full, 0.5);
    StdoutCapture capture;
    decodeFrame(cut);
    const std::string out = capture.finish();
    EXPECT_EQ(out, "jpeg_message: Premature end of JPEG file\n");
    ASSERT_NE(app.frameBitmap, nullptr);
    EXPECT_EQ(app.frameWidth, 320);
    EXPECT_EQ(app.frameHeight, 240);

    DibFrame whole, part;
    StdoutCapture quiet;
    ASSERT_TRUE(decodeJpegToDib(full, whole));
    ASSERT_TRUE(decodeJpegToDib(cut, part));
    quiet.finish();
    // The top of the picture came before the cut and is exactly the full picture's.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(dibPixel(part, x, y), dibPixel(whole, x, y)) << x << ", " << y;
        }
    }
    // The bottom did not arrive.
    int differing = 0;
    for (int x = 0; x < 320; ++x) {
        differing += !(dibPixel(part, x, 230) == dibPixel(whole, x, 230));
    }
    EXPECT_GT(differing, 100);
}

// A decompressor driven directly, with the viewer's error manager.
struct DirectDecompressor {
    jpeg_error_mgr err;
    jpeg_decompress_struct cinfo;
    DirectDecompressor() {
        cinfo.err = jpegErrorManager(&err);
        jpeg_create_decompress(&cinfo);
    }
    ~DirectDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

TEST_F(JpegDecoderTest, SkipInputDataStaysInsideTheBodyOrTheSubstituteMarker) {
    const std::string body = "0123456789";
    const auto* begin = reinterpret_cast<const JOCTET*>(body.data());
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
        EXPECT_EQ(countLines(out, "jpeg_message: Premature end of JPEG file"), c.warnings) << out;
        EXPECT_EQ(d.cinfo.src->bytes_in_buffer, c.left);
        if (c.offset >= 0) {
            EXPECT_EQ(d.cinfo.src->next_input_byte, begin + c.offset);
        } else {
            const JOCTET* p = d.cinfo.src->next_input_byte;
            EXPECT_FALSE(p >= begin && p <= begin + body.size());
            const std::vector<JOCTET> rest(p, p + c.left);
            const std::vector<JOCTET> marker{0xFF, 0xD9};
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), marker.end() - c.left));
        }
    }
}

TEST_F(JpegDecoderTest, FillInputBufferSuppliesTheEndMarkerAndWarnsOnce) {
    DirectDecompressor d;
    const std::string body = "xy";
    jpeg_memory_src(&d.cinfo, reinterpret_cast<const JOCTET*>(body.data()), body.size());
    StdoutCapture capture;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(d.cinfo.src->fill_input_buffer(&d.cinfo));
        ASSERT_EQ(d.cinfo.src->bytes_in_buffer, 2u);
        EXPECT_EQ(d.cinfo.src->next_input_byte[0], 0xFF);
        EXPECT_EQ(d.cinfo.src->next_input_byte[1], 0xD9);
    }
    EXPECT_EQ(capture.finish(), "jpeg_message: Premature end of JPEG file\n");
    EXPECT_EQ(d.cinfo.err->msg_code, JWRN_JPEG_EOF);
}

TEST_F(JpegDecoderTest, MemorySourceIsReusedButAForeignOneIsNotWrittenInto) {
    DirectDecompressor d;
    const std::string body = "abc";
    const auto* bytes = reinterpret_cast<const JOCTET*>(body.data());
    jpeg_memory_src(&d.cinfo, bytes, 3);
    jpeg_source_mgr* first = d.cinfo.src;
    jpeg_memory_src(&d.cinfo, bytes + 1, 2);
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
    d.cinfo.src->fill_input_buffer(&d.cinfo);
    capture.finish();
    EXPECT_EQ(foreign->next_input_byte, nullptr);
}

void failOnRefill(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EMPTY);
}

TEST_F(JpegDecoderTest, FatalErrorInsideReadScanlinesUnwindsThroughTheLibrary) {
    const std::string cut =
        jpegfix::truncateInScan(jpegfix::makeColourJpeg(320, 240, jpegfix::Pattern::Camera), 0.5);
    StdoutCapture capture;
    JDIMENSION rowsBeforeError = 0;
    bool thrown = false;
    {
        DirectDecompressor d;
        jpeg_memory_src(&d.cinfo, reinterpret_cast<const JOCTET*>(cut.data()), cut.size());
        d.cinfo.src->fill_input_buffer = [](j_decompress_ptr c) -> boolean {
            failOnRefill(c);
            return TRUE;
        };
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_start_decompress(&d.cinfo);
        std::vector<JSAMPLE> row(d.cinfo.output_width * d.cinfo.output_components);
        JSAMPROW rowPointer = row.data();
        try {
            while (d.cinfo.output_scanline < d.cinfo.output_height) {
                jpeg_read_scanlines(&d.cinfo, &rowPointer, 1);
                rowsBeforeError = d.cinfo.output_scanline;
            }
        } catch (const JpegException&) {
            thrown = true;
        }
        // The destructor then destroys the half-used decompressor; under the address
        // sanitizer a leak or a bad free shows here.
    }
    EXPECT_TRUE(thrown);
    EXPECT_GT(rowsBeforeError, 0u);
    EXPECT_LT(rowsBeforeError, 240u);
    EXPECT_EQ(capture.finish(), "jpeg_fatal_error: Empty input file\n");
}

}  // namespace
