// The log's writer against readers that stop reading or go away: callers never wait, lines
// are lost whole, and what does arrive is every accepted line, whole and in order. Standard
// output as each system has it is in log_writer_windows_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/log_writer.h"
#include "support/small_pipe.h"
#include "support/waiting.h"

namespace {

using namespace std::chrono_literals;

std::string numbered(int i) {
    char text[80];
    std::snprintf(text, sizeof text, "jpeg_fatal_error: line %05d of a stream nobody reads\n", i);
    return text;
}

// Pushes `count` numbered lines on a thread of their own; the returned flags say which were
// taken. The wait is bounded so that a push that blocks fails the test instead of hanging it.
std::vector<bool> pushAll(LogWriter& writer, int count) {
    std::vector<bool> taken(count);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            taken[i] = writer.push(numbered(i));
        }
        done = true;
    });
    const bool returned = eventually([&] { return done.load(); });
    EXPECT_TRUE(returned) << "a push waited on the reader";
    if (returned) {
        producer.join();
    } else {
        producer.detach();
    }
    return taken;
}

TEST(LogWriterTest, AReaderThatStopsLosesWholeLinesAndGetsTheRestInOrder) {
    SmallPipe pipe;
    constexpr int kLines = 3000;
    std::string received;
    auto writer = std::make_unique<LogWriter>(pipe.writeFd(), 16 * 1024);
    const std::vector<bool> taken = pushAll(*writer, kLines);
    EXPECT_GT(writer->dropped(), 0u) << "nothing was dropped although nobody read";
    EXPECT_EQ(writer->dropped(),
              static_cast<std::uint64_t>(std::count(taken.begin(), taken.end(), false)));

    // The reader comes back: every line taken arrives.
    std::thread reader([&] { received = pipe.readAll(); });
    EXPECT_TRUE(writer->drain(30s));
    writer.reset();  // its thread gone, the write end can close and the reader sees the end
    pipe.closeWrite();
    reader.join();

    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        if (taken[i]) {
            expected += numbered(i);
        }
    }
    EXPECT_EQ(received, expected);
}

TEST(LogWriterTest, DrainGivesUpOnAReaderThatNeverReads) {
    SmallPipe pipe;
    LogWriter writer(pipe.writeFd(), 64 * 1024);
    pushAll(writer, 500);  // some 30 KiB: far more than the pipe holds
    EXPECT_FALSE(writer.drain(100ms));

    // Once the reader has gone, the blocked write fails and the rest is given up as lost.
    pipe.closeRead();
    EXPECT_TRUE(writer.drain(30s));
    EXPECT_GT(writer.dropped(), 0u);
    EXPECT_TRUE(writer.push("after the reader left\n"));
    EXPECT_TRUE(writer.drain(30s));
}

TEST(LogWriterTest, ADescriptorThatIsNotOpenLosesEveryLine) {
    LogWriter writer(-1, 4096);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    EXPECT_TRUE(writer.drain(30s));
    EXPECT_EQ(writer.dropped(), 10u);
}

}  // namespace
