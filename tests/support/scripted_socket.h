// The sockets under the scripted server, each system's own (scripted_server_linux.cpp,
// scripted_server_windows.cpp): TCP on 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scripted_socket {

// A socket as the system names it (a descriptor, a SOCKET); kNone for none.
using Socket = std::intptr_t;
inline constexpr Socket kNone = -1;

// Listening on 127.0.0.1 on an ephemeral port, which `port` receives; kNone on failure.
Socket listenOnLoopback(int backlog, std::uint16_t& port);
// An accepted connection with Nagle's delay off; kNone when none came.
Socket accept(Socket listener);
// Bytes sent or received, going on after a signal; -1 on failure, 0 at the peer's end.
std::ptrdiff_t send(Socket socket, const char* data, std::size_t size);
std::ptrdiff_t receive(Socket socket, char* data, std::size_t size);
void shutdownSending(Socket socket);
void shutdownBoth(Socket socket);
// Closes with RST instead of FIN (SO_LINGER 0).
void closeAbortively(Socket socket);
void close(Socket socket);

// Something that makes every waitReadable on it return at once from the moment it is raised.
struct Wake {
    Socket read = kNone;
    Socket write = kNone;
};
bool makeWake(Wake& wake);
void raiseWake(Wake& wake);
void closeWake(Wake& wake);

// 1 when `socket` can be read (or has ended) within `ms`, 0 otherwise; the wake ends it early.
int waitReadable(Socket socket, const Wake& wake, int ms);

// A connection attempt that does not wait for its end, to `port` on 127.0.0.1.
Socket connectWithoutWaiting(std::uint16_t port);

}  // namespace scripted_socket
