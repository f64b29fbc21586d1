// The log's writes on Linux: write(2), again after a signal.
#include <unistd.h>

#include <cerrno>

#include "app/log_writer.h"

std::ptrdiff_t writeToOutput(int fd, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}
