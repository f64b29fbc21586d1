// The scripted server's HTTP side: reading requests, writing answers, the threads and their
// stopping (support/scripted_server.h). The sockets are the system's (support/scripted_socket.h).
#include "support/scripted_server.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "support/scripted_socket.h"

namespace sock = scripted_socket;

namespace {

// The longest one poll lasts, so loops look at stopping_ again at least this often while a client
// is idle.
constexpr int kPollMs = 100;
// A request head larger than this is not something a test sends; the connection is dropped.
constexpr std::size_t kMaxHead = 1 << 20;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char other than EOF, and
        // header bytes above 127 can be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// Parses a request head (without the blank line); false when it is not a request.
bool parseHead(std::string_view head, ScriptedRequest& request) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The <= makes an empty head yield one empty line. After the last line end is head.size(), so
    // start becomes size + 1 and the loop ends.
    while (start <= head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        std::string_view line = head.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) {
        return false;
    }
    const std::string_view requestLine = lines[0];
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // Two different spaces are needed, so "GET /" is refused. Cutting at the first and the last
    // one keeps spaces inside the target: "GET /a b HTTP/1.1" gives "/a b".
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        // A line without a colon is skipped and does not fail the request; it can still be seen in
        // request.raw.
        if (colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                     trim(lines[i].substr(colon + 1)));
    }
    return true;
}

}  // namespace

// A stop counts as not readable, even when data is there. The raised wake makes each later poll
// return at once, so a caller that loops on 0 must test stopping_ itself or it would spin.
int ScriptedServer::waitReadable(std::intptr_t fd) const {
    const int ready = sock::waitReadable(fd, {wakeFds_[0], wakeFds_[1]}, kPollMs);
    return ready <= 0 || stopping_ ? 0 : 1;
}

// An empty result also comes from a header sent with an empty value; hasHeader tells the two
// apart.
std::string ScriptedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool ScriptedRequest::hasHeader(std::string_view name) const {
    return headerCount(name) > 0;
}

int ScriptedRequest::headerCount(std::string_view name) const {
    int count = 0;
    for (const auto& entry : headers) {
        if (equalsIgnoreCase(entry.first, name)) {
            ++count;
        }
    }
    return count;
}

// One send may take only part of the bytes, so the rest is sent in further turns. False can
// therefore come after some bytes have already gone out. A send that is blocked when the server
// stops is ended by the destructor's shutdownBoth.
bool ScriptedConnection::write(std::string_view bytes) {
    if (closed_ || fd_ < 0) {
        return false;
    }
    while (!bytes.empty()) {
        if (server_.stopping()) {
            return false;
        }
        const std::ptrdiff_t sent = sock::send(fd_, bytes.data(), bytes.size());
        if (sent < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The given headers go out unchecked, so a test can add a second Content-Length that contradicts
// the computed one.
bool ScriptedConnection::respond(int status, std::string_view body, const HeaderList& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    // One write, so the client gets head and body together.
    return write(head + std::string(body));
}

bool ScriptedConnection::sleepFor(std::chrono::milliseconds duration) {
    return server_.sleepFor(duration);
}

// Only the sending side is shut down here. The socket stays in openFds_ until serveConnection
// drains and closes it after the handler has returned.
void ScriptedConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (fd_ >= 0) {
        sock::shutdownSending(fd_);
    }
}

void ScriptedConnection::reset() {
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that the system has already given to another socket.
    std::lock_guard<std::mutex> lock(server_.mutex_);
    if (fd_ < 0) {
        return;
    }
    server_.openFds_.erase(fd_);
    sock::closeAbortively(fd_);
    // With -1 here, serveConnection knows that the socket is gone and does not close it a second
    // time.
    fd_ = -1;
    closed_ = true;
}

ScriptedServer::ScriptedServer(ScriptedHandler handler) : handler_(std::move(handler)) {
    listenFd_ = sock::listenOnLoopback(64, port_);
    if (listenFd_ == sock::kNone) {
        throw std::runtime_error("scripted server: bind/listen on 127.0.0.1 failed");
    }
    sock::Wake wake;
    if (!sock::makeWake(wake)) {
        // The destructor does not run when the constructor throws, so the listener has to be
        // closed here.
        sock::close(listenFd_);
        throw std::runtime_error("scripted server: no wake-up");
    }
    wakeFds_[0] = wake.read;
    wakeFds_[1] = wake.write;
    // Started last, because the thread reads listenFd_ and wakeFds_ without a lock.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    // Set before mutex_ is taken: a sleeper in sleepFor then either sees the flag or is already
    // waiting when notify_all comes, so the wake-up cannot be lost.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes connection threads blocked in send or poll on a client that stalls.
        for (std::intptr_t fd : openFds_) {
            // Shut down but not closed: each connection thread still uses its descriptor and
            // closes it itself.
            sock::shutdownBoth(fd);
        }
    }
    changed_.notify_all();
    // Never taken back: it keeps every wait on it returning at once from now on.
    sock::Wake wake{wakeFds_[0], wakeFds_[1]};
    sock::raiseWake(wake);
    acceptThread_.join();
    // The accept thread has ended, so the list no longer grows.
    for (std::thread& thread : connectionThreads_) {
        thread.join();
    }
    // The threads poll the listener and the wake until they end, so both are closed only after the
    // joins.
    sock::close(listenFd_);
    sock::closeWake(wake);
}

std::string ScriptedServer::authority() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// A handler that is already running is not affected, since serveConnection calls its own copy.
void ScriptedServer::setHandler(ScriptedHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<ScriptedRequest> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t ScriptedServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Requests are recorded before their handler runs, so true does not mean that they have been
// answered.
bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

// Also true at once when no connection has been accepted yet, so a test should first make sure
// that its client has connected.
bool ScriptedServer::waitForIdle(std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return activeConnections_ == 0; });
}

bool ScriptedServer::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns true when stopping_ ended the wait and false when the full time passed,
    // hence the negation.
    return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

void ScriptedServer::acceptLoop() {
    while (!stopping_) {
        if (waitReadable(listenFd_) <= 0) {
            continue;
        }
        const std::intptr_t fd = sock::accept(listenFd_);
        if (fd == sock::kNone) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested again under the lock: either the socket is in openFds_ before the destructor
        // walks the set, or the flag is seen here and the socket closed. Without this, a late
        // connection could miss its shutdown.
        if (stopping_) {
            sock::close(fd);
            break;
        }
        const int number = accepted_.fetch_add(1);
        openFds_.insert(fd);
        // Counted before the thread starts, so waitForIdle cannot see 0 between the accept and the
        // thread's first step.
        ++activeConnections_;
        connectionThreads_.emplace_back([this, fd, number] { serveConnection(fd, number); });
    }
}

// Runs on the connection's own thread. Bytes collect in pending until a whole request is there;
// that request is cut off the front and handed to the handler, and what follows it stays for the
// next turn, so pipelined requests are served in order.
void ScriptedServer::serveConnection(std::intptr_t fd, int number) {
    ScriptedConnection connection(*this, fd, number);
    std::string pending;
    int index = 0;
    char chunk[16384];
    bool peerGone = false;

    // Appends what the peer sent, if anything came; false when it has gone.
    auto receiveMore = [&] {
        // Nothing within one poll is not an end: true makes the caller ask again, so an idle
        // client keeps its connection.
        if (waitReadable(fd) <= 0) {
            return true;
        }
        const std::ptrdiff_t got = sock::receive(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        return true;
    };

    while (!stopping_ && connection.isOpen() && !peerGone) {
        // Gather one request head, then its body when it announces one.
        std::size_t headEnd = pending.find("\r\n\r\n");
        while (headEnd == std::string::npos && !stopping_) {
            if (pending.size() > kMaxHead || !receiveMore()) {
                peerGone = true;
                break;
            }
            headEnd = pending.find("\r\n\r\n");
        }
        if (peerGone || stopping_) {
            break;
        }
        ScriptedRequest request;
        if (!parseHead(std::string_view(pending).substr(0, headEnd), request)) {
            break;
        }
        // The 4 is the blank line's "\r\n\r\n". For "GET / HTTP/1.1" headEnd is 14 and consumed
        // 18; with a body of 5 bytes, raw is 23 bytes long.
        std::size_t consumed = headEnd + 4;
        const std::string lengthText = request.header("Content-Length");
        // Text that does not start with a number parses as 0, which leaves the body empty.
        const std::size_t bodyLength =
            lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
        while (pending.size() < consumed + bodyLength && !stopping_) {
            if (!receiveMore()) {
                peerGone = true;
                break;
            }
        }
        if (peerGone || stopping_) {
            break;
        }
        request.body = pending.substr(consumed, bodyLength);
        consumed += bodyLength;
        request.raw = pending.substr(0, consumed);
        pending.erase(0, consumed);
        request.connection = number;
        request.indexOnConnection = index++;

        // Copied under the lock but called without it: a handler may call reset, sleepFor or
        // requests, which take mutex_ themselves and would deadlock.
        ScriptedHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
        }
        changed_.notify_all();
        if (handler) {
            handler(request, connection);
        }
    }

    // Negative after reset, which has already erased and closed the socket.
    if (connection.fd_ >= 0) {
        if (connection.closed_ && !stopping_) {
            // After our FIN, let the client see the end before the socket goes, so unread
            // bytes on our side do not turn the close into a reset. Bounded.
            for (int i = 0; i < 10 && !stopping_; ++i) {
                if (waitReadable(fd) > 0 && sock::receive(fd, chunk, sizeof chunk) <= 0) {
                    break;
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.erase(fd);
        sock::close(fd);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reached after a reset too, and only once the socket is closed, so waitForIdle returning
        // true means that no accepted socket is still open.
        --activeConnections_;
    }
    changed_.notify_all();
}

std::uint16_t closedLoopbackPort() {
    std::uint16_t port = 0;
    sock::close(sock::listenOnLoopback(1, port));
    return port;
}

SilentListener::SilentListener() {
    listener_ = sock::listenOnLoopback(0, port_);
    // With a backlog of 0 a few attempts fill the queue. They are kept open in fillers_, because
    // closing them could make room for the connection under test.
    for (int i = 0; i < 4 && listener_ != sock::kNone; ++i) {
        fillers_.push_back(sock::connectWithoutWaiting(port_));
    }
}

SilentListener::~SilentListener() {
    for (std::intptr_t fd : fillers_) {
        sock::close(fd);
    }
    sock::close(listener_);
}
