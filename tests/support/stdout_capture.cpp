// What both systems' captures share: the log drained on either side of the capture, and the
// file read back.
#include "support/stdout_capture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/log_writer.h"

namespace {

// Log lines go out on the log's own thread: those of before belong to the old output, those
// of meanwhile to the capture.
void flushLog() {
    standardOutputLog().drain(std::chrono::seconds(30));
    std::fflush(stdout);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

StdoutCapture::StdoutCapture() {
    flushLog();
    redirect();
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::finish() {
    if (!finished_) {
        finished_ = true;
        flushLog();
        restore();
        text_ = contents(path_);
        // Closed first: Windows removes no file that is still open.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    return text_;
}

std::string StdoutCapture::soFar() const {
    if (finished_) {
        return text_;
    }
    std::fflush(stdout);
    return contents(path_);
}
