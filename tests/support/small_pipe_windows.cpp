/*
 * Makes an anonymous pipe whose read end is kept as a raw handle and whose write end becomes a C
 * runtime descriptor, so each is closed by its own call and then marked -1, which makes closing
 * twice harmless.
 */
#include "support/small_pipe.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {
HANDLE handle(std::intptr_t end) {
    return reinterpret_cast<HANDLE>(end);
}
}  // namespace

SmallPipe::SmallPipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
    read_ = reinterpret_cast<std::intptr_t>(read);
    writeFd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(write), _O_WRONLY | _O_BINARY);
    EXPECT_GE(writeFd_, 0);
}

SmallPipe::~SmallPipe() {
    closeRead();
    closeWrite();
}

void SmallPipe::closeRead() {
    if (read_ != -1 && read_ != 0) {
        CloseHandle(handle(read_));
        read_ = -1;
    }
}

void SmallPipe::closeWrite() {
    if (writeFd_ >= 0) {
        _close(writeFd_);  // closes the handle with it
        writeFd_ = -1;
    }
}

// Call closeWrite() first: ReadFile blocks while a writer is open and the pipe is empty, and fails
// once the last writer is gone, which ends the loop.
std::string SmallPipe::readAll() {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(handle(read_), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}
