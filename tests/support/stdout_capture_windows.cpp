// Capturing standard output on Windows: descriptor 1 and the process's standard output handle
// (which the log writes to) pointed at a file meanwhile.
#include "support/stdout_capture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

void StdoutCapture::redirect() {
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

void StdoutCapture::restore() {
    _dup2(savedFd_, 1);
    _close(savedFd_);
    SetStdHandle(STD_OUTPUT_HANDLE, static_cast<HANDLE>(savedHandle_));
}
