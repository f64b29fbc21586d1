// What the viewer's own files share on both systems: whole writes (settings/user_files.h).
#include "settings/user_files.h"

#include <cerrno>

bool writeAll(int fd, const void* data, std::size_t size, WriteCall write) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const std::ptrdiff_t n = write(fd, next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            errno = EIO;
        }
        if (n <= 0) {
            return false;
        }
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
