// Capturing standard output on Linux: descriptor 1 pointed at a file meanwhile.
#include "support/stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    char name[] = "/tmp/ovisto-stdout-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::finish() {
    if (!finished_) {
        finished_ = true;
        flushLog();
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
        {
            std::ifstream in(path_, std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            text_ = out.str();
        }
        // Closed first: Windows removes no file that is still open.
        unlink(path_.c_str());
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
