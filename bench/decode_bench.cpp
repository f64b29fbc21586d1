// Frame decoding beside its floor, measured in the same run: the library decoding the same
// bytes at the same scale into a buffer it keeps. Cases: a 640 x 480 frame into a 640 x 480
// client (1/1), and frames larger than the default 322 x 242 client, which are decoded at the
// scale that still covers it (640 x 480 at 1/2, 1920 x 1080 at 1/4, 3840 x 2160 at 1/8).
//
// Beside decodeFrame (straight into the painter's 32-bit rows) runs the other display format
// it was chosen over: a 24-bit bottom-up buffer, then converted into the display bitmap.
//
// Then hostile frames (tiny files whose headers claim huge pictures, too many scans, a flood
// of corrupt data) beside a normal frame: their time, and the peak resident memory of a
// process decoding them above that of one decoding the normal frame.
//
//   build/bench/decode_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "decode/jpeg_decoder.h"
#include "support/app_config.h"
#include "support/jpeg_fixtures.h"
#include "support/stdout_capture.h"

namespace {

struct Case {
    const char* name;
    int frameWidth, frameHeight;
    int coverWidth, coverHeight;
    unsigned denominator;  // what the decoder is expected to choose
};

const Case kCases[] = {
    {"640x480_1:1", 640, 480, 640, 480, 1},
    {"640x480_to_1/2", 640, 480, 322, 242, 2},
    {"1920x1080_to_1/4", 1920, 1080, 322, 242, 4},
    {"3840x2160_to_1/8", 3840, 2160, 322, 242, 8},
};

const std::string& cameraFrame(int width, int height) {
    static std::map<std::pair<int, int>, std::string> frames;
    auto& f = frames[{width, height}];
    if (f.empty()) {
        jpegfix::ColourOptions options;
        options.width = width;
        options.height = height;
        options.pattern = jpegfix::Pattern::Camera;
        options.quality = 85;
        f = jpegfix::makeColourJpeg(options);
    }
    return f;
}

void floorDecode(benchmark::State& state, const Case& c) {
    const std::string& jpeg = cameraFrame(c.frameWidth, c.frameHeight);
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0, components = 0;
    for (auto _ : state) {
        if (!jpegfix::decodePlain(jpeg, pixels, &w, &h, &components, c.denominator)) {
            state.SkipWithError("fixture did not decode");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void decodeFrameCase(benchmark::State& state, const Case& c) {
    const std::string& jpeg = cameraFrame(c.frameWidth, c.frameHeight);
    const int wantWidth = static_cast<int>((c.frameWidth + c.denominator - 1) / c.denominator);
    for (auto _ : state) {
        std::unique_ptr<platform::Bitmap> bitmap = decodeFrame(jpeg, c.coverWidth, c.coverHeight);
        if (!bitmap || bitmap->width() != wantWidth) {
            state.SkipWithError("not decoded at the expected scale");
            break;
        }
        benchmark::DoNotOptimize(bitmap.get());
    }
}

struct LibraryError {};

// The other display format: the library's blue-green-red rows into a fresh 24-bit
// bottom-up buffer padded to 4 bytes, which createDisplayBitmap then turns into the 32-bit
// display bitmap.
std::unique_ptr<platform::Bitmap> decodeThrough24Bit(const std::string& jpeg,
                                                     unsigned denominator) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr) { throw LibraryError(); };
    jpeg_create_decompress(&cinfo);
    try {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denominator;
        jpeg_start_decompress(&cinfo);
        const JDIMENSION w = cinfo.output_width, h = cinfo.output_height;
        const std::size_t stride = (std::size_t{w} * 3 + 3) & ~std::size_t{3};
        std::unique_ptr<std::uint8_t[]> bits(new std::uint8_t[stride * h]);
        std::vector<JSAMPROW> rows(h);
        for (JDIMENSION k = 0; k < h; ++k) {
            rows[k] = bits.get() + (h - 1 - k) * stride;
            for (std::size_t i = std::size_t{w} * 3; i < stride; ++i) {
                rows[k][i] = 0;
            }
        }
        while (cinfo.output_scanline < h) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                h - cinfo.output_scanline);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        platform::BitmapInfoHeader header;
        header.biWidth = static_cast<std::int32_t>(w);
        header.biHeight = static_cast<std::int32_t>(h);
        header.biSizeImage = static_cast<std::uint32_t>(stride * h);
        return platform::createDisplayBitmap(header, bits.get());
    } catch (const LibraryError&) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
}

void through24BitCase(benchmark::State& state, const Case& c) {
    const std::string& jpeg = cameraFrame(c.frameWidth, c.frameHeight);
    for (auto _ : state) {
        std::unique_ptr<platform::Bitmap> bitmap = decodeThrough24Bit(jpeg, c.denominator);
        if (!bitmap) {
            state.SkipWithError("fixture did not decode");
            break;
        }
        benchmark::DoNotOptimize(bitmap.get());
    }
}

// Hostile frames, each decoded for the default client area, beside the normal frame.
struct Hostile {
    const char* name;
    std::string body;
};

const std::vector<Hostile>& hostileFrames() {
    static const std::vector<Hostile> frames = [] {
        const std::string small = jpegfix::makeColourJpeg(64, 8);
        const std::string smallProgressive = jpegfix::makeProgressiveJpeg(64, 8);
        return std::vector<Hostile>{
            {"normal_640x480", cameraFrame(640, 480)},
            {"tiny_claiming_8192x8192", jpegfix::withFrameSize(small, 8192, 8192)},
            {"tiny_claiming_65500x65500", jpegfix::withFrameSize(small, 65500, 65500)},
            {"tiny_claiming_65500x4096", jpegfix::withFrameSize(small, 65500, 4096)},
            // The most samples within the pixel budget: 8188 x 256 at 1/8.
            {"tiny_claiming_65500x2048", jpegfix::withFrameSize(small, 65500, 2048)},
            {"tiny_progressive_claiming_8192x8192",
             jpegfix::withFrameSize(smallProgressive, 8192, 8192)},
            // The largest progressive picture within the working-memory budget.
            {"tiny_progressive_claiming_2304x2304",
             jpegfix::withFrameSize(smallProgressive, 2304, 2304)},
            {"190_scans_640x480", jpegfix::makeScanPerCoefficientJpeg(640, 480, false)},
            {"400_bytes_of_bad_codes_320x240",
             jpegfix::withOnesForScanData(jpegfix::makeColourJpeg(320, 240), 400)},
        };
    }();
    return frames;
}

void hostileCase(benchmark::State& state, const Hostile& h) {
    StdoutCapture quiet;  // the library's messages, once per decode
    for (auto _ : state) {
        std::unique_ptr<platform::Bitmap> bitmap = decodeFrame(h.body, 322, 242);
        benchmark::DoNotOptimize(bitmap.get());
    }
    quiet.finish();
}

// Peak resident memory, in KiB, of a fresh process (this program, run with --peak-of) that
// makes the hostile frames and decodes the named one a few times.
long peakKiBDecoding(const char* name) {
    std::fflush(stdout);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return -1;
    }
    self[n] = 0;
    const std::string command = "'" + std::string(self) + "' --peak-of=" + name;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        return -1;
    }
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) {
        kib = -1;
    }
    pclose(child);
    return kib;
}

int reportPeakOf(const std::string& name) {
    for (const Hostile& h : hostileFrames()) {
        if (h.name == name) {
            // The library's messages go to standard output too; the figure goes to the pipe.
            const int pipeFd = dup(STDOUT_FILENO);
            if (pipeFd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
                return 1;
            }
            for (int i = 0; i < 3; ++i) {
                std::unique_ptr<platform::Bitmap> bitmap = decodeFrame(h.body, 322, 242);
            }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            dprintf(pipeFd, "%ld\n", usage.ru_maxrss);
            return 0;
        }
    }
    return 1;
}

// Keeps each benchmark's best time per iteration and prints the ratios to the floor at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The fastest repetition: the least disturbed by whatever else the machine does.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string name = run.run_name.str();
                const double t = run.GetAdjustedRealTime();
                const auto it = times.find(name);
                if (it == times.end() || t < it->second) {
                    times[name] = t;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nbest times, ratio to the floor at the same scale:\n");
        for (const Case& c : kCases) {
            const auto floor = times.find(std::string("floor/") + c.name);
            if (floor == times.end() || floor->second <= 0) {
                continue;
            }
            std::printf("%-18s floor %8.1f us", c.name, floor->second);
            for (const char* path : {"decodeFrame/", "through24Bit/"}) {
                const auto it = times.find(path + std::string(c.name));
                if (it != times.end()) {
                    std::printf("   %s %8.1f us = %.2fx", path, it->second,
                                it->second / floor->second);
                }
            }
            std::printf("\n");
        }
        std::printf("\nhostile frames for a 322x242 client, beside the normal frame:\n");
        const long normalKiB = peakKiBDecoding(hostileFrames()[0].name);
        for (const Hostile& h : hostileFrames()) {
            const auto it = times.find(std::string("hostile/") + h.name);
            const long kib = peakKiBDecoding(h.name);
            std::printf("%-38s %9.2f ms   peak RSS %+7.1f MiB beside the normal frame\n", h.name,
                        it == times.end() ? -1.0 : it->second / 1000.0, (kib - normalKiB) / 1024.0);
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    ScopedConfigFile config;
    OvistoApp app(nullptr, 1);
    theApp = &app;
    if (argc == 2 && std::string(argv[1]).rfind("--peak-of=", 0) == 0) {
        return reportPeakOf(std::string(argv[1]).substr(10));
    }
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("floor/") + c.name).c_str(), floorDecode, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("decodeFrame/") + c.name).c_str(),
                                     decodeFrameCase, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("through24Bit/") + c.name).c_str(),
                                     through24BitCase, c)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const Hostile& h : hostileFrames()) {
        benchmark::RegisterBenchmark((std::string("hostile/") + h.name).c_str(), hostileCase, h)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
