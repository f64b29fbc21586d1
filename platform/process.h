// The running program and the programs it hands files to: the executable's own path, and
// opening a file with the desktop's opener.
#pragma once

#include <functional>
#include <string>

namespace platform {

// What the process needs set before anything else runs: how it takes a reader of its output
// going away, how its heap serves the frames. Call first thing in main.
void prepareProcess();

// Hands the heap's free room back to the system (after a very large body has gone).
void releaseFreeHeap();

// Ends the process at once with `code`: no exit handlers, no static destructors, nothing of
// what other threads were doing finished or undone. On Windows not even the libraries' own
// detach runs: other threads are stopped wherever they are, perhaps holding a lock one of
// those would take, and the process would hang on its way out.
[[noreturn]] void endProcessNow(int code);

// The running executable's full path (/proc/self/exe), the file system's bytes as they are:
// a folder name need not be UTF-8.
std::string executablePath();

// Opens a file with the desktop's opener (the path as one argument, never through a shell).
// The path is the file system's bytes; they reach the opener unchanged, percent-encoded in a
// file URL. False when no opener could be started (none installed).
bool shellOpen(const std::string& path);
// Tests see what would have been opened instead.
void setShellOpenHook(std::function<void(const std::string&)> hook);

}  // namespace platform
