// What both systems share of handing files to the desktop's opener: the tests' hook in its
// place. The opener itself is each system's own (process_linux.cpp, process_windows.cpp).
#include "platform/process.h"

#include <mutex>
#include <utility>

#include "platform/process_impl.h"

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const std::string&)> shellOpenHook;

}  // namespace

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
    return openWithDesktop(path);
}

void setShellOpenHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    shellOpenHook = std::move(hook);
}

}  // namespace platform
