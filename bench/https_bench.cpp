// One 640 x 480 frame fetched and decoded through the viewer's own fetch (fetchFrame) over
// plain HTTP and over HTTPS with a pinned key, in the same run, from two peers: a real nginx
// serving a fixed picture (what the viewer itself costs) and the demo server (whose own TLS
// writes, a record at a time through Asio, add to its side). Keep-alive makes the handshake
// once per connection, so what HTTPS adds is the record layer.
//
//   build/bench/https_bench
//
// Prints the fastest of 15 interleaved repetitions (and the median) over HTTP and over HTTPS
// and their ratio; the aim for the viewer is 1.15 at most.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/ovisto_app.h"
#include "net/camera_list.h"
#include "net/frames.h"
#include "net/http.h"
#include "net/response_body.h"
#include "support/app_fixture.h"
#include "support/demo_server_process.h"
#include "support/jpeg_fixtures.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

extern char** environ;

namespace {

// nginx serving a camera page and one picture on a plain and a TLS port; stopped by its PID.
class Nginx {
  public:
    Nginx() {
        if (!files.ok()) {
            return;
        }
        certificate = files.selfSigned("nginx");
        const std::string www = dir.file("www");
        ::mkdir(www.c_str(), 0755);
        std::ofstream(www + "/index.html") << "<a href=\"/frame.jpg?camera=1\">One</a>";
        std::ofstream(www + "/frame.jpg", std::ios::binary)
            << jpegfix::makeColourJpeg(640, 480, jpegfix::Pattern::Gradient);
        plainPort = closedLoopbackPort();
        tlsPort = closedLoopbackPort();
        const std::string d = dir.path();
        std::ofstream(d + "/nginx.conf")
            << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1; daemon off;\n"
            << "pid " << d << "/nginx.pid; error_log " << d << "/error.log;\n"
            << "events { worker_connections 64; }\nhttp { access_log off;\n"
            << "client_body_temp_path " << d << "/b; proxy_temp_path " << d << "/p;\n"
            << "fastcgi_temp_path " << d << "/f; uwsgi_temp_path " << d << "/u;\n"
            << "scgi_temp_path " << d << "/s; keepalive_requests 1000000;\n"
            << "types { image/jpeg jpg; text/html html; }\n"
            << "server { listen 127.0.0.1:" << plainPort << "; root " << www << "; }\n"
            << "server { listen 127.0.0.1:" << tlsPort << " ssl; root " << www << ";\n"
            << "ssl_certificate " << certificate.certificate << ";\n"
            << "ssl_certificate_key " << certificate.key << "; } }\n";
        const std::string conf = d + "/nginx.conf";
        const char* argv[] = {"/usr/sbin/nginx", "-p", d.c_str(), "-c", conf.c_str(), nullptr};
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pin = opensslPin(certificate.certificate);
    }
    ~Nginx() {
        if (pid > 0) {
            ::kill(pid, SIGQUIT);
            ::waitpid(pid, nullptr, 0);
        }
    }
    TempDir dir;
    TlsFiles files;
    CertificateFiles certificate;
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
    std::string pin;
    pid_t pid = -1;
};

Nginx& nginx() {
    static Nginx n;
    return n;
}

struct Server {
    explicit Server(bool tls)
        : demo(tls ? std::vector<std::string>{"--cameras", "2", "--tls"}
                   : std::vector<std::string>{"--cameras", "2"}),
          host(tls ? L"https://127.0.0.1" : L"127.0.0.1") {}

    // A connection of its own, its key pinned when refused as self-signed.
    std::shared_ptr<net::HttpConnection> connect() const {
        if (nginxPort != 0) {
            auto connection = net::connect(net::openSession(L"Ovisto"), host, nginxPort);
            if (net::usesTls(*connection)) {
                net::setPinnedKey(*connection, nginx().pin);
            }
            return connection;
        }
        auto connection = net::connect(net::openSession(L"Ovisto"), host, demo.port());
        if (net::usesTls(*connection)) {
            auto probe = net::openRequest(connection, L"/stats");
            probe->send();
            if (const auto refusal = net::lastTlsRefusal(*connection)) {
                net::setPinnedKey(*connection, refusal->certificate.pin);
            }
        }
        return connection;
    }

    DemoServerProcess demo;
    std::wstring host;
    std::uint16_t nginxPort = 0;  // not 0: nginx's port instead of the demo server
};

struct Rig {
    Rig() : http(false), https(true), nginxHttp(false), nginxHttps(true) {
        fx = std::make_unique<AppFixture>();
        fx->app.settings.maxSize = true;  // always 640 x 480, whatever the window
        nginxHttp.nginxPort = nginx().plainPort;
        nginxHttps.nginxPort = nginx().tlsPort;
    }
    Server http;
    Server https;
    Server nginxHttp;
    Server nginxHttps;
    std::unique_ptr<AppFixture> fx;
};

Rig& rig() {
    static Rig r;  // stops the demo servers at exit
    return r;
}

void fetchFrames(benchmark::State& state, const Server& server) {
    OvistoApp& app = rig().fx->app;
    if (server.demo.port() == 0 ||
        (server.nginxPort == 0 && &server != &rig().http && &server != &rig().https)) {
        state.SkipWithError("server not available");
        return;
    }
    const long handshakes = net::tlsHandshakes();
    app.httpConnection = server.connect();
    CameraList cameras;
    fetchCameraList(app.settings, cameras);
    if (cameras.empty()) {
        state.SkipWithError("no camera list");
        return;
    }
    app.cameras = cameras;
    app.currentCamera = 0;
    fetchFrame();  // the connection is up and kept before timing starts
    for (auto _ : state) {
        fetchFrame();
    }
    // The refused probe's, and one for the kept connection.
    state.counters["handshakes"] = static_cast<double>(net::tlsHandshakes() - handshakes);
    if (app.frameWidth != 640 || app.frameHeight != 480) {
        state.SkipWithError("no 640 x 480 frame decoded");
    }
}

// The transfer alone, without decoding: the body read the way fetchFrame reads it.
void fetchBodies(benchmark::State& state, const Server& server) {
    if (server.nginxPort == 0) {
        state.SkipWithError("nginx not available");
        return;
    }
    auto connection = server.connect();
    std::string body;
    auto once = [&] {
        body.clear();
        auto request = net::openRequest(connection, L"/frame.jpg?camera=1&size=640x480");
        if (request && request->send() && request->receiveResponse()) {
            net::readResponseBody(
                *request, [&](const char* data, std::uint32_t n) { body.append(data, n); },
                [](std::uint32_t) {});
        }
    };
    once();
    for (auto _ : state) {
        once();
    }
    if (body.size() < 1000) {
        state.SkipWithError("no picture came");
    }
}

void BM_NginxBodyOverHttp(benchmark::State& state) {
    fetchBodies(state, rig().nginxHttp);
}
BENCHMARK(BM_NginxBodyOverHttp)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_NginxBodyOverHttps(benchmark::State& state) {
    fetchBodies(state, rig().nginxHttps);
}
BENCHMARK(BM_NginxBodyOverHttps)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_NginxFrameOverHttp(benchmark::State& state) {
    fetchFrames(state, rig().nginxHttp);
}
BENCHMARK(BM_NginxFrameOverHttp)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_NginxFrameOverHttps(benchmark::State& state) {
    fetchFrames(state, rig().nginxHttps);
}
BENCHMARK(BM_NginxFrameOverHttps)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_FrameOverHttp(benchmark::State& state) {
    fetchFrames(state, rig().http);
}
BENCHMARK(BM_FrameOverHttp)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_FrameOverHttps(benchmark::State& state) {
    fetchFrames(state, rig().https);
}
BENCHMARK(BM_FrameOverHttps)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The console shows the aggregates of the repetitions; each repetition's time per frame is
// kept for the ratios. The repetitions run interleaved, so that a busy
// machine weighs on HTTP and HTTPS alike.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
            } else if (!run.error_occurred) {
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        if (!aggregates.empty()) {
            ConsoleReporter::ReportRuns(aggregates);
        }
    }
    // A shared machine only ever adds time, so the fastest repetition is the one least
    // disturbed; the median is printed beside it.
    std::pair<double, double> fastestAndMedian(const std::string& name) {
        std::vector<double>& t = times[name];
        if (t.empty()) {
            return {0, 0};
        }
        std::sort(t.begin(), t.end());
        return {t.front(), t[t.size() / 2]};
    }
    std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=15";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleaving});  // later ones win
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> peers[] = {
        {"nginx, transfer only", "BM_NginxBodyOverHttp"},
        {"nginx", "BM_NginxFrameOverHttp"},
        {"demo server", "BM_FrameOverHttp"},
    };
    for (const auto& [peer, name] : peers) {
        const auto [http, httpMedian] = reporter.fastestAndMedian(name);
        const auto [https, httpsMedian] = reporter.fastestAndMedian(std::string(name) + "s");
        if (http > 0 && https > 0) {
            std::printf(
                "%s: frame over HTTP %.1f us, over HTTPS %.1f us, HTTPS / HTTP = %.3f"
                " (medians %.1f / %.1f us = %.3f)\n",
                peer, http, https, https / http, httpMedian, httpsMedian, httpsMedian / httpMedian);
        }
    }
    std::printf("aim for the viewer (against nginx): HTTPS / HTTP 1.15 at most\n");
    benchmark::Shutdown();
    return 0;
}
