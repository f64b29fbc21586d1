// One frame fetched over loopback and decoded through the viewer's own fetch (net/ and
// decodeFrame), beside a floor measured in the same run: a bare libcurl keep-alive loop and
// the library decoding the same bytes at the same scale into a buffer it keeps.
//
// The peer is nginx serving fixed JPEG files, as a camera that ignores the size asked for
// does. Cases: 640 x 480 into a 640 x 480 client (1/1), and 640 x 480, 1920 x 1080 and
// 3840 x 2160 into the default 322 x 242 client (1/2, 1/4, 1/8).
//
//   build/bench/fetch_bench [--benchmark_repetitions=5]
//
// The ratios printed at the end are what the viewer's layers cost over the libraries alone.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ovisto_app.h"
#include "net/frames.h"
#include "net/http.h"
#include "platform/window.h"
#include "support/app_fixture.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

struct Case {
    const char* name;
    int frameWidth, frameHeight;
    int clientWidth, clientHeight;
    unsigned denominator;
};

const Case kCases[] = {
    {"640x480_1:1", 640, 480, 640, 480, 1},
    {"640x480_to_1/2", 640, 480, 322, 242, 2},
    {"1920x1080_to_1/4", 1920, 1080, 322, 242, 4},
    {"3840x2160_to_1/8", 3840, 2160, 322, 242, 8},
};

std::string fileName(const Case& c) {
    return "/f" + std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight) + ".jpg";
}

// nginx on an ephemeral loopback port, serving the case frames from a folder of its own;
// stopped by its PID when the object goes.
class Nginx {
  public:
    Nginx() {
        ::chmod(dir.path().c_str(), 0755);  // its workers may run as another user
        const std::string www = dir.path() + "/www";
        ::mkdir(www.c_str(), 0755);
        ::mkdir((dir.path() + "/tmp").c_str(), 0755);
        for (const Case& c : kCases) {
            jpegfix::ColourOptions options;
            options.width = c.frameWidth;
            options.height = c.frameHeight;
            options.pattern = jpegfix::Pattern::Camera;
            options.quality = 85;
            std::ofstream(www + fileName(c), std::ios::binary) << jpegfix::makeColourJpeg(options);
        }
        for (port = 20000 + static_cast<int>(getpid() % 20000); port < 60000; port += 97) {
            if (start()) {
                return;
            }
        }
        port = 0;
    }
    ~Nginx() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    TempDir dir;
    pid_t pid = -1;
    int port = 0;

  private:
    bool start() {
        const std::string root = dir.path();
        const std::string conf = root + "/nginx.conf";
        std::ofstream(conf) << "worker_processes 1; daemon off; pid " << root
                            << "/nginx.pid; error_log " << root
                            << "/error.log;\nevents { worker_connections 64; }\n"
                            << "http { access_log off; types { image/jpeg jpg; }\n"
                            << "client_body_temp_path " << root << "/tmp; proxy_temp_path " << root
                            << "/tmp; fastcgi_temp_path " << root << "/tmp; uwsgi_temp_path "
                            << root << "/tmp; scgi_temp_path " << root << "/tmp;\n"
                            << "server { listen 127.0.0.1:" << port << "; root " << root
                            << "/www; keepalive_requests 1000000; } }\n";
        std::vector<std::string> args = {"/usr/sbin/nginx",  "-p", root, "-c", conf, "-e",
                                         root + "/error.log"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid = -1;
            return false;
        }
        // Listening once a request gets an answer; a port taken by someone else ends nginx.
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + fileName(kCases[0]);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            const bool ok = curl_easy_perform(easy) == CURLE_OK;
            curl_easy_cleanup(easy);
            if (ok) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

// One nginx and one application object with a real (hidden) main window for the whole run.
struct Rig {
    Rig() {
        if (nginx.port == 0) {
            return;
        }
        fx = std::make_unique<AppFixture>();
        fx->app.httpConnection = net::connect(net::openSession(L"Ovisto"), L"127.0.0.1",
                                              static_cast<std::uint16_t>(nginx.port));
        fx->app.connecting = false;
    }
    // Points the viewer at the case's file and gives the window the case's client area.
    bool prepare(const Case& c) {
        {
            boost::mutex::scoped_lock lock(fx->app.frameLock);
            const std::string name = fileName(c) + "?camera=1";
            fx->app.cameras = {{L"Camera", std::wstring(name.begin(), name.end())}};
            fx->app.currentCamera = 0;
            fx->app.settings.maxSize = true;  // what a user of a large camera would set
        }
        platform::setWindowPos(fx->window, false,
                               {100, 100, 100 + c.clientWidth + 8, 100 + c.clientHeight + 8});
        return fx->runUntil(
            [&] {
                const platform::Rect r = platform::clientRect(fx->window);
                return r.width() == c.clientWidth && r.height() == c.clientHeight;
            },
            std::chrono::seconds(5));
    }
    Nginx nginx;
    std::unique_ptr<AppFixture> fx;
};

Rig& rig() {
    static Rig r;  // stops nginx at exit
    return r;
}

void fetchFrameCase(benchmark::State& state, const Case& c) {
    Rig& r = rig();
    if (!r.fx || !r.prepare(c)) {
        state.SkipWithError("nginx or the window not available");
        return;
    }
    for (auto _ : state) {
        fetchFrame();
    }
    const int wantWidth = static_cast<int>((c.frameWidth + c.denominator - 1) / c.denominator);
    if (r.fx->app.frameWidth != wantWidth) {
        state.SkipWithError("not decoded at the expected scale");
    }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void floorCase(benchmark::State& state, const Case& c) {
    Rig& r = rig();
    if (r.nginx.port == 0) {
        state.SkipWithError("nginx not available");
        return;
    }
    const std::string url =
        "http://127.0.0.1:" + std::to_string(r.nginx.port) + fileName(c) + "?camera=1&size=640x480";
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0, components = 0;
    bool ok = true;
    for (auto _ : state) {
        body.clear();
        ok = curl_easy_perform(easy) == CURLE_OK &&
             jpegfix::decodePlain(body, pixels, &w, &h, &components, c.denominator) && ok;
        benchmark::DoNotOptimize(pixels.data());
    }
    curl_easy_cleanup(easy);
    if (!ok) {
        state.SkipWithError("floor fetch or decode failed");
    }
}

// Keeps each benchmark's best wall and CPU time and prints the ratios to the floor at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string name = run.run_name.str();
                keepBest(wall, name, run.GetAdjustedRealTime());
                keepBest(cpu, name, run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nbest times, fetchFrame beside the floor at the same scale:\n");
        for (const Case& c : kCases) {
            const std::string floor = std::string("floor/") + c.name;
            const std::string own = std::string("fetchFrame/") + c.name;
            if (!wall.count(floor) || !wall.count(own) || wall[floor] <= 0 || cpu[floor] <= 0) {
                continue;
            }
            std::printf(
                "%-18s floor %8.1f us wall %8.1f us CPU   fetchFrame %8.1f us wall %8.1f us CPU"
                "   = %.2fx wall, %.2fx CPU\n",
                c.name, wall[floor], cpu[floor], wall[own], cpu[own], wall[own] / wall[floor],
                cpu[own] / cpu[floor]);
        }
        // A 640 x 480 camera shown in the default window, against fetching and decoding it
        // whole, which is what the viewer did before it decoded scaled.
        const std::string unscaled = "floor/640x480_1:1";
        const std::string halved = "fetchFrame/640x480_to_1/2";
        if (wall.count(unscaled) && wall.count(halved) && wall[unscaled] > 0 && cpu[unscaled] > 0) {
            std::printf("640x480_to_1/2 against the unscaled floor: %.2fx wall, %.2fx CPU\n",
                        wall[halved] / wall[unscaled], cpu[halved] / cpu[unscaled]);
        }
    }

  private:
    static void keepBest(std::map<std::string, double>& m, const std::string& name, double t) {
        const auto it = m.find(name);
        if (it == m.end() || t < it->second) {
            m[name] = t;
        }
    }
    std::map<std::string, double> wall;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("floor/") + c.name).c_str(), floorCase, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("fetchFrame/") + c.name).c_str(), fetchFrameCase,
                                     c)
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
