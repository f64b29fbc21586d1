// The executable's path from /proc, and files handed to the desktop's opener.
#include "platform/process.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <unistd.h>

#include <climits>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const std::wstring&)> shellOpenHook;

}  // namespace

std::wstring executablePath() {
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
    return QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(buffer.size()))
        .toStdWString();
}

void shellOpen(const std::wstring& path) {
    std::function<void(const std::wstring&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = shellOpenHook;
    }
    if (hook) {
        hook(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(path)));
}

void setShellOpenHook(std::function<void(const std::wstring&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    shellOpenHook = std::move(hook);
}

}  // namespace platform
