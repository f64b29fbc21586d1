// The executable's path from /proc, and files handed to the desktop's opener.
#include "platform/process.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

#include <unistd.h>

#include <climits>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const std::string&)> shellOpenHook;

}  // namespace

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

bool shellOpen(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = shellOpenHook;
    }
    if (hook) {
        hook(path);
        return true;
    }
    // Built from the bytes, so that a name that is not UTF-8 is not replaced on the way.
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QDesktopServices::openUrl(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
}

void setShellOpenHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    shellOpenHook = std::move(hook);
}

}  // namespace platform
