#include "settings/config_path_seam.h"

#include <mutex>

namespace {
std::mutex seamLock;
std::wstring& seamPath() {
    static auto* path = new std::wstring;  // never destroyed: read until the process ends
    return *path;
}
}  // namespace

void setConfigFilePathForTesting(std::wstring path) {
    std::lock_guard<std::mutex> lock(seamLock);
    seamPath() = std::move(path);
}

std::wstring configFilePathForTesting() {
    std::lock_guard<std::mutex> lock(seamLock);
    return seamPath();
}
