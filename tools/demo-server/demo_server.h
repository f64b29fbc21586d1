// The demo camera server: the camera page and live JPEG frames over HTTP/1.1 with keep-alive,
// plain or over TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "options.h"

// What every connection shares: the options and the cameras' frame counters.
struct ServerState {
    explicit ServerState(ServerOptions opts);

    ServerOptions options;
    std::unique_ptr<std::atomic<std::uint64_t>[]> frameCounters;  // frame requests per camera
    std::atomic<std::uint64_t> pageRequests{0};

    // Like a real camera, each picture is made at most once per frame interval and sent to
    // every request within it; many viewers (or one at a high rate) then cost no encoding.
    static constexpr std::uint32_t kFrameIntervalMs = 40;
    struct CachedFrame {
        std::uint32_t madeAtMs = 0;
        std::uint64_t number = 0;
        bool rendering = false;
        std::shared_ptr<const std::string> jpeg;
    };
    // Runs a task on the server's threads; a stale picture is made anew there while requests
    // go on getting the previous one, so no request waits for the encoder once a size is known.
    std::function<void(std::function<void()>)> post;
    std::mutex frameCacheLock;
    std::map<std::tuple<int, int, int>, CachedFrame> frameCache;  // (camera, width, height)
    // The current picture of a camera at a size, made anew once its interval has passed.
    std::shared_ptr<const std::string> currentFrame(int cameraId, int width, int height);
    std::shared_ptr<const std::string> renderFrame(int cameraId, int width, int height);
    std::chrono::steady_clock::time_point started;

    bool credentialsMatch(std::string_view user, std::string_view password) const;
    // "pages N", then "camera ID FRAMES" for every camera: what benchmarks and tests count.
    std::string statsText() const;
    std::uint32_t elapsedMs() const;
};

// Percent-decodes a query value ('+' stands for a space); bad escapes stay as they are.
std::string percentDecode(std::string_view text);

// Value of key in a query string ("a=1&b=2"), decoded; empty when absent.
std::string queryValue(std::string_view query, std::string_view key, bool* present = nullptr);

class DemoServer {
  public:
    DemoServer(boost::asio::io_context& ioc, ServerOptions options);

    // Binds and listens; throws boost::system::system_error when the address is not usable,
    // std::runtime_error when TLS was asked for and no certificate can be had.
    boost::asio::ip::tcp::endpoint listen();
    void stop();

  private:
    void accept();

    boost::asio::io_context& ioc_;
    std::shared_ptr<ServerState> state_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
};
