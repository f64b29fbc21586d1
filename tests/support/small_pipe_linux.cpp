/*
 * Holds both ends of a pipe cut to 4096 bytes, so a writer soon blocks when nobody reads. Closing
 * an end sets it to -1, so a test may close it early and the destructor passes over it.
 */
#include "support/small_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

SmallPipe::SmallPipe() {
    // A write to a pipe whose reader has gone fails instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    writeFd_ = fds[1];
    EXPECT_GT(fcntl(writeFd_, F_SETPIPE_SZ, 4096), 0);
}

SmallPipe::~SmallPipe() {
    closeRead();
    closeWrite();
}

void SmallPipe::closeRead() {
    if (read_ >= 0) {
        close(static_cast<int>(read_));
        read_ = -1;
    }
}

void SmallPipe::closeWrite() {
    if (writeFd_ >= 0) {
        close(writeFd_);
        writeFd_ = -1;
    }
}

std::string SmallPipe::readAll() {
    std::string text;
    char buffer[4096];
    // A read gives 0 only when every write end is closed; until then this blocks.
    for (ssize_t n; (n = ::read(static_cast<int>(read_), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}
