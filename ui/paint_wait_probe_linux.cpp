// The paint handler's lock-wait probe (ui/paint_wait_probe.h): appended to with write(2).
#include "ui/paint_wait_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The file, or -1; opened once by the UI thread, the only one that paints.
int probeFile() {
    static const int fd = [] {
        const char* path = std::getenv("OVISTO_PAINT_WAIT_LOG");
        if (path == nullptr || *path == '\0') {
            return -1;
        }
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

}  // namespace

bool paintWaitProbeOn() {
    return probeFile() >= 0;
}

void recordPaintWait(std::chrono::steady_clock::duration wait) {
    const int fd = probeFile();
    if (fd < 0) {
        return;
    }
    char line[32];
    const int n = std::snprintf(
        line, sizeof line, "%lld\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count()));
    if (n > 0 && ::write(fd, line, static_cast<std::size_t>(n)) < 0) {
        // A measurement that cannot be written is lost; painting goes on.
    }
}
