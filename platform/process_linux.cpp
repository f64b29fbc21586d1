// The executable's path from /proc, and files handed to the desktop's opener.
#include "platform/process.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>

#include "platform/process_impl.h"

namespace platform {

void prepareProcess() {
    // A diagnostic line that cannot be written is lost, nothing more: a standard output whose
    // reader has gone must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A frame's body and picture (up to a few MiB each) come from the heap and their room is
    // used again by the next frame, instead of being mapped, faulted in page by page and
    // unmapped for every frame; a body beyond any camera picture is handed back by the frame
    // worker itself.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void endProcessNow(int code) {
    std::_Exit(code);
}

void releaseFreeHeap() {
    malloc_trim(0);
}

std::string executablePath() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer;
}

bool openWithDesktop(const std::string& path) {
    // Built from the bytes, so that a name that is not UTF-8 is not replaced on the way.
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QDesktopServices::openUrl(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
}

}  // namespace platform
