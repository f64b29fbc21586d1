#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kPollMs = 100;
// A request head larger than this is not something a test sends; the connection is dropped.
constexpr std::size_t kMaxHead = 1 << 20;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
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
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                     trim(lines[i].substr(colon + 1)));
    }
    return true;
}

}  // namespace

int ScriptedServer::waitReadable(int fd) const {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    const int ready = ::poll(entries, 2, kPollMs);
    if (ready <= 0 || stopping_) {
        return 0;
    }
    return (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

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

bool ScriptedConnection::write(std::string_view bytes) {
    if (closed_ || fd_ < 0) {
        return false;
    }
    while (!bytes.empty()) {
        if (server_.stopping()) {
            return false;
        }
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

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

void ScriptedConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_WR);
    }
}

void ScriptedConnection::reset() {
    std::lock_guard<std::mutex> lock(server_.mutex_);
    if (fd_ < 0) {
        return;
    }
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    server_.openFds_.erase(fd_);
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
}

ScriptedServer::ScriptedServer(ScriptedHandler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("scripted server: socket failed");
    }
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("scripted server: bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("scripted server: pipe failed");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes connection threads blocked in send or poll on a client that stalls.
        for (int fd : openFds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    // Never read: it keeps every poll on the wake end returning at once from now on.
    const char wake = 1;
    (void)!::write(wakeFds_[1], &wake, 1);
    acceptThread_.join();
    // The accept thread has ended, so the list no longer grows.
    for (std::thread& thread : connectionThreads_) {
        thread.join();
    }
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string ScriptedServer::authority() const {
    return "127.0.0.1:" + std::to_string(port_);
}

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

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::waitForIdle(std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return activeConnections_ == 0; });
}

bool ScriptedServer::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

void ScriptedServer::acceptLoop() {
    while (!stopping_) {
        if (waitReadable(listenFd_) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        const int number = accepted_.fetch_add(1);
        openFds_.insert(fd);
        ++activeConnections_;
        connectionThreads_.emplace_back([this, fd, number] { serveConnection(fd, number); });
    }
}

void ScriptedServer::serveConnection(int fd, int number) {
    ScriptedConnection connection(*this, fd, number);
    std::string pending;
    int index = 0;
    char chunk[16384];
    bool peerGone = false;

    // Appends what the peer sent, if anything came; false when it has gone.
    auto receiveMore = [&] {
        if (waitReadable(fd) <= 0) {
            return true;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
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
        std::size_t consumed = headEnd + 4;
        const std::string lengthText = request.header("Content-Length");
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

    if (connection.fd_ >= 0) {
        if (connection.closed_ && !stopping_) {
            // After our FIN, let the client see the end before the socket goes, so unread
            // bytes on our side do not turn the close into a reset. Bounded.
            for (int i = 0; i < 10 && !stopping_; ++i) {
                if (waitReadable(fd) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) {
                    break;
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.erase(fd);
        ::close(fd);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --activeConnections_;
    }
    changed_.notify_all();
}

std::uint16_t closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
