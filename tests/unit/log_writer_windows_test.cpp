// The log's writer on Windows: standard output as a program of the GUI subsystem has it, a
// handle its starter gave it or none at all. Readers that stop or go away are in
// log_writer_test.cpp.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/log_writer.h"
#include "support/small_pipe.h"

namespace {

using namespace std::chrono_literals;

// Standard output is the process's handle at the time of each write: what the starter gave
// (here a pipe), or none, as for a program started without a console.
TEST(LogWriterTest, StandardOutputIsTheProcesssHandleOrNothing) {
    const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
    {
        SmallPipe pipe;
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(pipe.writeFd())));
        LogWriter writer(kStandardOutput, 4096);
        EXPECT_TRUE(writer.push("Run application\n"));
        EXPECT_TRUE(writer.drain(30s));
        SetStdHandle(STD_OUTPUT_HANDLE, original);
        EXPECT_EQ(writer.dropped(), 0u);
        pipe.closeWrite();
        EXPECT_EQ(pipe.readAll(), "Run application\n");
    }
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    LogWriter writer(kStandardOutput, 4096);
    for (int i = 0; i < 10; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "line %d\n", i);
        EXPECT_TRUE(writer.push(line));
    }
    EXPECT_TRUE(writer.drain(30s));
    SetStdHandle(STD_OUTPUT_HANDLE, original);
    EXPECT_EQ(writer.dropped(), 10u);
}

}  // namespace
