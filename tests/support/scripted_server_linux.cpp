// The scripted server's sockets on Linux (support/scripted_socket.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/scripted_socket.h"

namespace scripted_socket {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

Socket listenOnLoopback(int backlog, std::uint16_t& port) {
    // SOCK_CLOEXEC keeps programs that a test starts from inheriting the socket, which would hold
    // the port open after the server has closed it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNone;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel choose a free one; getsockname after the bind writes the chosen port
    // back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return kNone;
    }
    port = ntohs(address.sin_port);
    return fd;
}

Socket accept(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return kNone;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::ptrdiff_t send(Socket socket, const char* data, std::size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE, which by
        // default ends the process; with it the call fails with EPIPE.
        const ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            return sent;
        }
    }
}

std::ptrdiff_t receive(Socket socket, char* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(socket), data, size, 0);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

void shutdownSending(Socket socket) {
    ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void shutdownBoth(Socket socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void closeAbortively(Socket socket) {
    // Linger on with a time of 0: closing drops unsent data and sends RST.
    linger hard{1, 0};
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(socket);
}

void close(Socket socket) {
    if (socket != kNone) {
        ::close(static_cast<int>(socket));
    }
}

bool makeWake(Wake& wake) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    wake = {fds[0], fds[1]};
    return true;
}

// The byte is never read, so the pipe stays readable and one write wakes every thread, now and
// later.
void raiseWake(Wake& wake) {
    const char byte = 1;
    (void)!::write(static_cast<int>(wake.write), &byte, 1);
}

void closeWake(Wake& wake) {
    close(wake.read);
    close(wake.write);
    // Back to kNone, so a second closeWake does nothing.
    wake = {};
}

int waitReadable(Socket socket, const Wake& wake, int ms) {
    pollfd entries[2] = {{static_cast<int>(socket), POLLIN, 0},
                         {static_cast<int>(wake.read), POLLIN, 0}};
    // Without a wake only the first entry is polled. An interrupted or failed poll counts as not
    // ready, and the caller's loop tries again.
    const int ready = ::poll(entries, wake.read == kNone ? 1 : 2, ms);
    if (ready <= 0) {
        return 0;
    }
    // The poll may have returned for the wake alone, so only the socket's own entry decides.
    // Hang-up and error count as readable, because the next receive then reports the end.
    return (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

Socket connectWithoutWaiting(std::uint16_t port) {
    // Non-blocking, so connect returns while the handshake is still open. Its result is ignored,
    // and the returned socket may never become connected.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNone;
    }
    sockaddr_in address = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

}  // namespace scripted_socket
