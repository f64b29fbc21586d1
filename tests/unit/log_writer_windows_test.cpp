// The log's writer on Windows: a pipe whose reader stops or goes away, and standard output as
// a program of the GUI subsystem has it, a handle its starter gave it or none at all. Callers
// never wait, lines are lost whole, and what arrives is every accepted line, in order.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

namespace {

using namespace std::chrono_literals;

// A pipe that holds 4 KiB; its write end also as a descriptor of the C runtime.
struct SmallPipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    int writeFd = -1;
    SmallPipe() {
        EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
        writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
        EXPECT_GE(writeFd, 0);
    }
    ~SmallPipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read != nullptr) {
            CloseHandle(read);
            read = nullptr;
        }
    }
    void closeWrite() {
        if (writeFd >= 0) {
            _close(writeFd);  // closes `write` with it
            writeFd = -1;
        }
    }
};

std::string readAll(HANDLE from) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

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
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(done) << "a push waited on the reader";
    done ? producer.join() : producer.detach();
    return taken;
}

TEST(LogWriterTest, AReaderThatStopsLosesWholeLinesAndGetsTheRestInOrder) {
    SmallPipe pipe;
    constexpr int kLines = 3000;
    auto writer = std::make_unique<LogWriter>(pipe.writeFd, 16 * 1024);
    const std::vector<bool> taken = pushAll(*writer, kLines);
    EXPECT_GT(writer->dropped(), 0u) << "nothing was dropped although nobody read";
    EXPECT_EQ(writer->dropped(),
              static_cast<std::uint64_t>(std::count(taken.begin(), taken.end(), false)));

    // The reader comes back: every line taken arrives.
    std::string received;
    std::thread reader([&] { received = readAll(pipe.read); });
    EXPECT_TRUE(writer->drain(30s));
    writer.reset();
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
    LogWriter writer(pipe.writeFd, 64 * 1024);
    pushAll(writer, 500);  // some 30 KiB: far more than the pipe holds
    EXPECT_FALSE(writer.drain(100ms));

    // Once the reader has gone, the blocked write fails and the rest is given up as lost.
    pipe.closeRead();
    EXPECT_TRUE(writer.drain(30s));
    EXPECT_GT(writer.dropped(), 0u);
    EXPECT_TRUE(writer.push("after the reader left\n"));
    EXPECT_TRUE(writer.drain(30s));
}

// Standard output is the process's handle at the time of each write: what the starter gave
// (here a pipe), or none, as for a program started without a console.
TEST(LogWriterTest, StandardOutputIsTheProcesssHandleOrNothing) {
    const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
    {
        SmallPipe pipe;
        SetStdHandle(STD_OUTPUT_HANDLE, pipe.write);
        LogWriter writer(kStandardOutput, 4096);
        EXPECT_TRUE(writer.push("Run application\n"));
        EXPECT_TRUE(writer.drain(30s));
        SetStdHandle(STD_OUTPUT_HANDLE, original);
        EXPECT_EQ(writer.dropped(), 0u);
        pipe.closeWrite();
        EXPECT_EQ(readAll(pipe.read), "Run application\n");
    }
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    LogWriter writer(kStandardOutput, 4096);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    EXPECT_TRUE(writer.drain(30s));
    SetStdHandle(STD_OUTPUT_HANDLE, original);
    EXPECT_EQ(writer.dropped(), 10u);
}

TEST(LogWriterTest, NoDescriptorLosesEveryLine) {
    LogWriter writer(-1, 4096);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    EXPECT_TRUE(writer.drain(30s));
    EXPECT_EQ(writer.dropped(), 10u);
}

}  // namespace
