// Frame decoding against the floor of the library decoding the same bytes into a buffer
// with nothing else. Prints, after the table, how many times the floor each path takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "decode/jpeg_decoder.h"
#include "support/app_config.h"
#include "support/jpeg_fixtures.h"

namespace {

std::string cameraFrame(int width, int height) {
    jpegfix::ColourOptions options;
    options.width = width;
    options.height = height;
    options.pattern = jpegfix::Pattern::Camera;
    options.quality = 85;
    return jpegfix::makeColourJpeg(options);
}

const std::string& frameFor(int width) {
    static const std::string small = cameraFrame(320, 240);
    static const std::string large = cameraFrame(640, 480);
    return width == 320 ? small : large;
}

void floorDecode(benchmark::State& state) {
    const std::string& jpeg = frameFor(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0, components = 0;
    for (auto _ : state) {
        if (!jpegfix::decodePlain(jpeg, pixels, &w, &h, &components)) {
            state.SkipWithError("fixture did not decode");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void decodeToDib(benchmark::State& state) {
    const std::string& jpeg = frameFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DibFrame frame;
        if (!decodeJpegToDib(jpeg, frame)) {
            state.SkipWithError("fixture did not decode");
            break;
        }
        benchmark::DoNotOptimize(frame.bits.get());
    }
}

void decodeFrameWhole(benchmark::State& state) {
    const std::string& jpeg = frameFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        decodeFrame(jpeg);
        benchmark::DoNotOptimize(theApp->frameBitmap.get());
    }
    if (theApp->frameBitmap == nullptr) {
        state.SkipWithError("no bitmap was made");
    }
}

// The display-bitmap step alone, from an already decoded frame.
void displayBitmap(benchmark::State& state) {
    DibFrame frame;
    if (!decodeJpegToDib(frameFor(static_cast<int>(state.range(0))), frame)) {
        state.SkipWithError("fixture did not decode");
        return;
    }
    for (auto _ : state) {
        auto bitmap = platform::createDisplayBitmap(frame.header, frame.bits.get());
        benchmark::DoNotOptimize(bitmap.get());
    }
}

BENCHMARK(floorDecode)->Arg(320)->Arg(640);
BENCHMARK(decodeToDib)->Arg(320)->Arg(640);
BENCHMARK(decodeFrameWhole)->Arg(320)->Arg(640);
BENCHMARK(displayBitmap)->Arg(320)->Arg(640);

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
        for (const char* size : {"320", "640"}) {
            const auto floor = times.find(std::string("floorDecode/") + size);
            if (floor == times.end() || floor->second <= 0) {
                continue;
            }
            for (const char* path : {"decodeToDib/", "decodeFrameWhole/", "displayBitmap/"}) {
                const auto it = times.find(path + std::string(size));
                if (it != times.end()) {
                    std::printf("%s%s: %.3f x floor\n", path, size, it->second / floor->second);
                }
            }
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    ScopedConfigFile config;
    OvistoApp app(nullptr, 1);
    theApp = &app;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
