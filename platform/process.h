// The running program and the programs it hands files to: the executable's own path, and
// opening a file with the desktop's opener.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The running executable's full path (/proc/self/exe).
std::wstring executablePath();

// Opens a file with the desktop's opener (the path as one argument, never through a shell).
void shellOpen(const std::wstring& path);
// Tests see what would have been opened instead.
void setShellOpenHook(std::function<void(const std::wstring&)> hook);

}  // namespace platform
