/*
 * Keeps two process-wide strings, empty until set, behind one mutex: setters move a value in,
 * getters hand out a copy.
 */
#include "settings/config_path_seam.h"

#include <mutex>

namespace {
// Must be held while using the bare references from seamPath() and seamFolder().
std::mutex seamLock;
// Never destroyed: read until the process ends.
std::wstring& seamPath() {
    static auto* path = new std::wstring;
    return *path;
}
std::wstring& seamFolder() {
    static auto* folder = new std::wstring;
    return *folder;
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

void setUserConfigFolderForTesting(std::wstring folder) {
    std::lock_guard<std::mutex> lock(seamLock);
    seamFolder() = std::move(folder);
}

std::wstring userConfigFolderForTesting() {
    std::lock_guard<std::mutex> lock(seamLock);
    // The copy is made before the lock is released, so a concurrent set cannot tear it.
    return seamFolder();
}
