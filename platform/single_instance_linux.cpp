#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "platform/single_instance_impl.h"

namespace platform {

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";
constexpr int kBacklog = 8;
// What a request may hold before its asker is taken for something else and dropped.
constexpr std::size_t kMaxRequest = 64;

// Set by the claim (on whatever thread makes it), used and given up on the UI thread.
std::atomic<int> listening{-1};
QSocketNotifier* listenNotifier = nullptr;
// Counts the times the name was given up, which drops every asker.
unsigned givenUp = 0;

std::function<void()>& showHandler() {
    static auto* handler = new std::function<void()>;  // never destroyed: used until the end
    return *handler;
}

// A later start that has connected and not been answered yet.
struct Asker {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string got;
};
std::list<Asker> askers;

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

Address addressOf(const std::string& key) {
    Address result;
    result.address.sun_family = AF_UNIX;
    const std::string name = instanceSocketName(key);
    // sun_path[0] stays NUL: the abstract namespace. A name too long is cut; the key is short.
    const std::size_t size = std::min(name.size(), sizeof result.address.sun_path - 1);
    std::memcpy(result.address.sun_path + 1, name.data(), size);
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return result;
}

// Whoever is at the other end runs as this user: another user could take a name of ours to
// keep our viewer from starting, and must not make our window show either.
bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Asks the holder of `address` to show its window.
Asked askHolder(const Address& to, std::chrono::steady_clock::time_point deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return Asked::kSilent;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0) {
        const int error = errno;
        close(fd);
        // EAGAIN: its queue of starts is full, so it has long stopped taking them.
        return error == ECONNREFUSED ? Asked::kGone : Asked::kSilent;
    }
    if (!peerIsThisUser(fd)) {
        close(fd);
        return Asked::kSilent;
    }
    if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1) {
        const int error = errno;
        close(fd);
        // A holder that closed the connection before reading it is on its way out.
        return error == EPIPE || error == ECONNRESET ? Asked::kGone : Asked::kSilent;
    }
    std::string got;
    Asked result = Asked::kSilent;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            result = Asked::kGone;
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        if (got.find(kAnswer) != std::string::npos) {
            result = Asked::kShown;
            break;
        }
    }
    close(fd);
    return result;
}

void dropAsker(std::list<Asker>::iterator asker) {
    // The notifier may be the one whose signal is running: it goes later, its descriptor now.
    asker->notifier->setEnabled(false);
    asker->notifier.release()->deleteLater();
    close(asker->fd);
    askers.erase(asker);
}

void readAsker(std::list<Asker>::iterator asker) {
    char buffer[32];
    const ssize_t n = read(asker->fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        dropAsker(asker);
        return;
    }
    asker->got.append(buffer, static_cast<std::size_t>(n));
    if (asker->got.find(kRequest) == std::string::npos) {
        if (asker->got.size() > kMaxRequest) {
            dropAsker(asker);
        }
        return;
    }
    const unsigned before = givenUp;
    if (showHandler()) {
        showHandler()();
    }
    if (givenUp != before) {
        return;  // the handler gave the name up, and this asker went with it
    }
    [[maybe_unused]] const ssize_t sent =
        send(asker->fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    dropAsker(asker);
}

void acceptAskers() {
    for (;;) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // EAGAIN: none waiting
        }
        if (!peerIsThisUser(fd)) {
            close(fd);
            continue;
        }
        askers.push_back(
            Asker{fd, std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read), {}});
        const auto asker = std::prev(askers.end());
        QObject::connect(asker->notifier.get(), &QSocketNotifier::activated,
                         [asker] { readAsker(asker); });
    }
}

}  // namespace

std::string instanceSocketName(const std::string& key) {
    return "ovisto-" + std::to_string(geteuid()) + "-" + key;
}

InstanceClaim claimInstance(const std::string& key, std::chrono::milliseconds wait) {
    if (key.empty()) {
        return InstanceClaim::kFirst;
    }
    const Address address = addressOf(key);
    return takeOrAsk(
        [&address]() -> std::optional<InstanceClaim> {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                return InstanceClaim::kFirst;  // no sockets here: the viewer runs unfound
            }
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) ==
                    0 &&
                listen(fd, kBacklog) == 0) {
                listening = fd;
                return InstanceClaim::kFirst;
            }
            const int error = errno;
            close(fd);
            if (error != EADDRINUSE) {
                return InstanceClaim::kFirst;
            }
            return std::nullopt;
        },
        [&address](std::chrono::steady_clock::time_point deadline) {
            return askHolder(address, deadline);
        },
        std::chrono::steady_clock::now() + wait);
}

void onInstanceRequests(std::function<void()> show) {
    showHandler() = std::move(show);
    if (listening < 0 || listenNotifier != nullptr) {
        return;
    }
    listenNotifier =
        new QSocketNotifier(listening, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(listenNotifier, &QSocketNotifier::activated, [] { acceptAskers(); });
}

void endInstanceRequests() {
    ++givenUp;
    if (listenNotifier != nullptr) {
        listenNotifier->setEnabled(false);
        listenNotifier->deleteLater();
        listenNotifier = nullptr;
    }
    if (const int fd = listening.exchange(-1); fd >= 0) {
        close(fd);
    }
    while (!askers.empty()) {
        dropAsker(askers.begin());
    }
}

}  // namespace platform
