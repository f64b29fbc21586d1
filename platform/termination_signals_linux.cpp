#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace platform {

namespace {

int wakeRead = -1;
int wakeWrite = -1;

std::function<void()>& terminationHandler() {
    static auto* handler = new std::function<void()>;  // never destroyed: read until the end
    return *handler;
}

// Only what is safe in a signal handler: one write to our own non-blocking pipe. A full pipe
// already holds a wake-up, so a failed write loses nothing.
void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

void takeWakeUps() {
    char buffer[64];
    bool woken = false;
    for (;;) {
        const ssize_t n = ::read(wakeRead, buffer, sizeof buffer);
        if (n > 0) {
            woken = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;  // drained (EAGAIN)
    }
    if (woken && terminationHandler()) {
        terminationHandler()();
    }
}

void endAtOnce(int) {
    ::_exit(0);
}

}  // namespace

void endOnTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = endAtOnce;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void onTerminationSignals(std::function<void()> handler) {
    terminationHandler() = std::move(handler);
    if (wakeRead >= 0) {
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the signals keep their default action
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    auto* notifier =
        new QSocketNotifier(wakeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { takeWakeUps(); });

    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace platform
