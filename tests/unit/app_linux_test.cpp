// The log on Linux: a standard output nobody reads (a pipe) never holds up the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/ovisto_app.h"
#include "support/app_config.h"
#include "support/waiting.h"

namespace {

// A standard output whose reader has stopped (a pager left on its first screen) must not hold
// up whoever logs: the decoder logs while holding frameLock, and the UI thread waits on it.
TEST(LogLineTest, NeverWaitsOnAStandardOutputNobodyReads) {
    ScopedConfigFile config;
    OvistoApp app(nullptr, 1);
    theApp = &app;
    std::signal(SIGPIPE, SIG_IGN);  // as the program has it, for when the reader goes
    std::fflush(stdout);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            logAlways("jpeg_fatal_error: Not a JPEG file: starts with 0x3c 0x68");
            logAlwaysf("Error %u in reading the body.\n", 12002u);
        }
        done = true;
    });
    const bool returned = eventually([&] { return done.load(); });

    // Standard output back, and the reader gone, so the blocked write ends as well.
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(returned) << "logging waited on the reader of standard output";
    if (returned) {
        worker.join();
    } else {
        worker.detach();
    }
    theApp = nullptr;
}

}  // namespace
