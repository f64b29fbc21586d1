// Captures what the process writes to standard output (file descriptor 1, and on Windows the
// process's standard output handle) meanwhile.
#pragma once

#include <string>

class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output and returns everything written since construction.
    std::string finish();
    // What has been written so far, while the capture goes on; callable from any thread.
    std::string soFar() const;

  private:
    // The system's part: points standard output at a new file of path_, and back.
    void redirect();
    void restore();

    int savedFd_ = -1;
    void* savedHandle_ = nullptr;  // Windows: the standard output handle before
    std::string path_;
    bool finished_ = false;
    std::string text_;
};
