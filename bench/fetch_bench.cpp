// One 640 x 480 frame fetched from the demo server over loopback and decoded, through the
// viewer's own fetch (net/ and decodeFrame), beside a floor measured in the same run: a bare
// libcurl keep-alive loop and the same libjpeg decode into a plain buffer.
//
//   build/bench/fetch_bench
//
// The ratio FetchFrame / Floor is what the viewer's layers cost over the libraries alone.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/camera_list.h"
#include "net/frames.h"
#include "net/http.h"
#include "support/app_fixture.h"

namespace {

// One demo server and one application object for the whole run.
struct Rig {
    Rig() : demo({"--cameras", "2"}) {
        if (demo.port() == 0) {
            return;
        }
        fx = std::make_unique<AppFixture>();
        OvistoApp& app = fx->app;
        app.settings.maxSize = true;  // always 640 x 480, whatever the window
        app.httpConnection = net::connect(net::openSession(L"Ovisto"), L"127.0.0.1", demo.port());
        CameraList cameras;
        fetchCameraList(app.settings, cameras);
        if (!cameras.empty()) {
            link = cameras[0].url;
            app.cameras = cameras;
        }
    }
    DemoServerProcess demo;
    std::unique_ptr<AppFixture> fx;
    std::wstring link;
};

Rig& rig() {
    static Rig r;  // stops the demo server at exit
    return r;
}

void BM_FetchFrame(benchmark::State& state) {
    Rig& r = rig();
    if (r.link.empty()) {
        state.SkipWithError("demo server not available");
        return;
    }
    for (auto _ : state) {
        fetchFrame();
    }
    if (r.fx->app.frameWidth != 640 || r.fx->app.frameHeight != 480) {
        state.SkipWithError("no 640 x 480 frame decoded");
    }
}
BENCHMARK(BM_FetchFrame)->Unit(benchmark::kMicrosecond);

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The plainest decode into bottom-up rows of blue, green, red, as the display bitmap wants.
bool decodePlain(const std::string& jpeg, std::vector<unsigned char>& pixels) {
    jpeg_decompress_struct cinfo;
    ErrorJump error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
    };
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = (cinfo.output_width * 3 + 3) / 4 * 4;
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * (cinfo.output_height - 1 - cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void BM_Floor(benchmark::State& state) {
    Rig& r = rig();
    if (r.link.empty()) {
        state.SkipWithError("demo server not available");
        return;
    }
    std::string link(r.link.begin(), r.link.end());  // the demo's links are ASCII
    const std::string url =
        "http://127.0.0.1:" + std::to_string(r.demo.port()) + link + "&size=640x480";
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    std::vector<unsigned char> pixels;
    bool ok = true;
    for (auto _ : state) {
        body.clear();
        ok = curl_easy_perform(easy) == CURLE_OK && decodePlain(body, pixels) && ok;
        benchmark::DoNotOptimize(pixels.data());
    }
    curl_easy_cleanup(easy);
    if (!ok || pixels.size() != 640 * 3 * 480) {
        state.SkipWithError("floor fetch or decode failed");
    }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
