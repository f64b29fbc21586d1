// A small HTTP/1.1 server on 127.0.0.1 whose answers each test scripts by hand, so that it
// can misbehave on purpose: slow, truncated, closed, reset, odd headers.
//
//   ScriptedServer server([](const ScriptedRequest& request, ScriptedConnection& c) {
//       c.respond(200, "hello", {{"Signal", "1"}});
//   });
//   ... connect to 127.0.0.1:server.port() ...
//
// Every connection runs on its own thread; requests on one connection are read one after
// another (keep-alive) until the handler closes or resets it or the client goes away. The
// destructor stops everything, also with a client that stalls or a handler that sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedRequest {
    std::string method;
    std::string target;   // the request target exactly as it stood in the request line
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // in the order sent, names and values as sent (values trimmed)
    std::string body;     // only with a Content-Length
    std::string raw;      // every byte of the request: request line, headers, blank line, body
    int connection = 0;   // 0-based number of the accepted connection it came on
    int indexOnConnection = 0;  // 0 for the first request on that connection

    // First header of that name, compared without regard to case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    int headerCount(std::string_view name) const;
};

class ScriptedServer;

// The server side of one accepted connection, handed to the handler.
class ScriptedConnection {
  public:
    // Raw bytes to the client; false once the connection is gone or the server is stopping.
    bool write(std::string_view bytes);
    // A whole response with Content-Length; `headers` are added after it as given.
    bool respond(int status, std::string_view body, const HeaderList& headers = {});
    // Sleeps, but wakes early when the server is stopping; false in that case.
    bool sleepFor(std::chrono::milliseconds duration);
    // Orderly close (FIN) once the handler returns; nothing more is read.
    void close();
    // Abortive close (RST, SO_LINGER 0) at once.
    void reset();
    bool isOpen() const { return !closed_; }
    int number() const { return number_; }

  private:
    friend class ScriptedServer;
    ScriptedConnection(ScriptedServer& server, std::intptr_t fd, int number)
        : server_(server), fd_(fd), number_(number) {}

    ScriptedServer& server_;
    std::intptr_t fd_;  // the system's socket (support/scripted_socket.h)
    int number_;
    bool closed_ = false;
};

using ScriptedHandler = std::function<void(const ScriptedRequest&, ScriptedConnection&)>;

class ScriptedServer {
  public:
    explicit ScriptedServer(ScriptedHandler handler);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string authority() const;

    // Replaces the handler for requests that arrive from now on.
    void setHandler(ScriptedHandler handler);

    // Every request seen so far, in arrival order.
    std::vector<ScriptedRequest> requests() const;
    std::size_t requestCount() const;
    int connectionsAccepted() const { return accepted_.load(); }
    // Bounded wait until at least `count` requests have arrived; false at the deadline.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    // Bounded wait until every accepted connection has ended; false at the deadline.
    bool waitForIdle(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

    bool stopping() const { return stopping_.load(); }

  private:
    friend class ScriptedConnection;
    void acceptLoop();
    void serveConnection(std::intptr_t fd, int number);
    bool sleepFor(std::chrono::milliseconds duration);
    // Waits a little for `fd` to be readable; 1 when it is, 0 otherwise or when stopping.
    int waitReadable(std::intptr_t fd) const;

    std::intptr_t listenFd_ = -1;
    std::intptr_t wakeFds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ScriptedHandler handler_;
    std::vector<ScriptedRequest> requests_;
    std::set<std::intptr_t> openFds_;
    int activeConnections_ = 0;
    std::list<std::thread> connectionThreads_;
    std::thread acceptThread_;
};

// A loopback port nobody listens on: bound, then closed again.
std::uint16_t closedLoopbackPort();

// A listener with a full backlog that never accepts: further connection attempts get no
// answer at all, as from a host that has gone away. (Its backlog is the system's to keep: on
// Linux, and so under Wine, a backlog of 0 holds one connection.)
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    std::intptr_t listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::intptr_t> fillers_;
};
