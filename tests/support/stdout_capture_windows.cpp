// Capturing standard output on Windows: descriptor 1 and the process's standard output handle
// (which the log writes to) pointed at a file meanwhile.
#include "support/stdout_capture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log_writer.h"

namespace {
// Log lines go out on the log's own thread: those of before belong to the old output, those
// of meanwhile to the capture.
void flushLog() {
    standardOutputLog().drain(std::chrono::seconds(30));
    std::fflush(stdout);
}
}  // namespace

StdoutCapture::StdoutCapture() {
    flushLog();
    // Shared for reading, so that soFar() can look while the capture goes on.
    std::wstring name;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        name = (std::filesystem::temp_directory_path() /
                ("ovisto-stdout-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(attempt)))
                   .wstring();
        file = CreateFileW(name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    path_ = std::filesystem::path(name).string();
    savedFd_ = _dup(1);
    savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    _dup2(fd, 1);
    _close(fd);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::finish() {
    if (!finished_) {
        finished_ = true;
        flushLog();
        _dup2(savedFd_, 1);
        _close(savedFd_);
        SetStdHandle(STD_OUTPUT_HANDLE, static_cast<HANDLE>(savedHandle_));
        {
            std::ifstream in(path_, std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            text_ = out.str();
        }
        // Closed first: Windows removes no file that is still open.
        _unlink(path_.c_str());
    }
    return text_;
}

std::string StdoutCapture::soFar() const {
    if (finished_) {
        return text_;
    }
    std::fflush(stdout);
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
