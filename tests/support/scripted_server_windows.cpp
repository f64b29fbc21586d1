// The scripted server's sockets on Windows, over Winsock (support/scripted_socket.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/scripted_socket.h"

namespace scripted_socket {

namespace {

// Winsock is started once, before the first socket, and never ended: sockets may be in use
// while the process ends.
bool started() {
    // A static local is initialised once even when several threads arrive together. A failed start
    // is remembered and not tried again.
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

SOCKET native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Keeps INVALID_SOCKET from leaving this file, so callers have to compare with kNone only.
Socket ours(SOCKET socket) {
    return socket == INVALID_SOCKET ? kNone : static_cast<Socket>(socket);
}

// A socket of `type` bound to 127.0.0.1 on an ephemeral port, which `port` receives.
Socket boundSocket(int type, std::uint16_t& port) {
    // Both listenOnLoopback and makeWake get their sockets here, so this check starts Winsock for
    // them.
    if (!started()) {
        return kNone;
    }
    const SOCKET s = ::socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET) {
        return kNone;
    }
    // Keeps child processes from inheriting the handle, as SOCK_CLOEXEC does on Linux.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Port 0 asks for an ephemeral port, which getsockname reads back after the bind.
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return kNone;
    }
    port = ntohs(address.sin_port);
    return ours(s);
}

}  // namespace

Socket listenOnLoopback(int backlog, std::uint16_t& port) {
    const Socket s = boundSocket(SOCK_STREAM, port);
    if (s != kNone && ::listen(native(s), backlog) != 0) {
        close(s);
        return kNone;
    }
    return s;
}

Socket accept(Socket listener) {
    const SOCKET s = ::accept(native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNone;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return ours(s);
}

std::ptrdiff_t send(Socket socket, const char* data, std::size_t size) {
    // Winsock takes the length as an int, so one call offers at most 1 GiB. The count returned
    // tells the caller what is left: 3 GiB needs at least three calls, which
    // ScriptedConnection::write makes in its loop.
    const int n = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int sent = ::send(native(socket), data, n, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

std::ptrdiff_t receive(Socket socket, char* data, std::size_t size) {
    // Capped for the same int; a stream may return fewer bytes than asked for anyway.
    const int n = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int got = ::recv(native(socket), data, n, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

void shutdownSending(Socket socket) {
    ::shutdown(native(socket), SD_SEND);
}

void shutdownBoth(Socket socket) {
    ::shutdown(native(socket), SD_BOTH);
}

void closeAbortively(Socket socket) {
    // Linger on with a time of 0 makes the close below abortive.
    linger hard{1, 0};
    ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof hard);
    close(socket);
}

void close(Socket socket) {
    if (socket != kNone) {
        ::closesocket(native(socket));
    }
}

// A datagram socket on loopback that a datagram of its own, never read, keeps readable.
bool makeWake(Wake& wake) {
    std::uint16_t port = 0;
    wake.read = boundSocket(SOCK_DGRAM, port);
    std::uint16_t unused = 0;
    wake.write = boundSocket(SOCK_DGRAM, unused);
    sockaddr_in target = loopback(port);
    // Connecting a datagram socket sends nothing. It only fixes the destination, so that raiseWake
    // can use a plain send.
    if (wake.read == kNone || wake.write == kNone ||
        ::connect(native(wake.write), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        // Either socket may be missing at this point; close passes over kNone, so a half-made wake
        // is cleaned up as well.
        closeWake(wake);
        return false;
    }
    return true;
}

// The datagram stays queued on the read socket because nobody receives it, so one send wakes all
// present and later waits.
void raiseWake(Wake& wake) {
    const char byte = 1;
    ::send(native(wake.write), &byte, 1, 0);
}

void closeWake(Wake& wake) {
    close(wake.read);
    close(wake.write);
    wake = {};
}

int waitReadable(Socket socket, const Wake& wake, int ms) {
    WSAPOLLFD entries[2] = {{native(socket), POLLRDNORM, 0}, {native(wake.read), POLLRDNORM, 0}};
    // The second entry is left out when there is no wake. A failed poll is treated like a timeout.
    const int ready = WSAPoll(entries, wake.read == kNone ? 1 : 2, ms);
    if (ready <= 0) {
        return 0;
    }
    // When only the wake fired, the socket's entry is empty and the result is 0.
    return (entries[0].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

Socket connectWithoutWaiting(std::uint16_t port) {
    // This socket is not made by boundSocket, so Winsock has to be started here too.
    if (!started()) {
        return kNone;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return kNone;
    }
    // Set before connect, which would otherwise block until the attempt succeeds or fails; a
    // listener with a full backlog could hold it for long.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in address = loopback(port);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return ours(s);
}

}  // namespace scripted_socket
