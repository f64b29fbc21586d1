// Capturing standard output on Linux: descriptor 1 pointed at a file meanwhile.
#include "support/stdout_capture.h"

#include <unistd.h>

#include <cstdlib>

void StdoutCapture::redirect() {
    char name[] = "/tmp/ovisto-stdout-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

void StdoutCapture::restore() {
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
}
