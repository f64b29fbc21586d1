// Temporary folders and whole files (support/temp_dir.h); where a new folder is made is each
// system's own (temp_dir_linux.cpp, temp_dir_windows.cpp).
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

std::mutex liveMutex;
// Never destroyed: it is still read after static destructors would have run.
auto* const live = new std::set<std::string>();

// A path of the tests' (UTF-8 on Windows, the file system's bytes on Linux) as the library
// takes it.
std::filesystem::path fsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

void removeFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::permissions(fsPath(path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(fsPath(path), ec);
}

}  // namespace

TempDir::TempDir() {
    path_ = makeTempFolder();
    if (path_.empty()) {
        throw std::runtime_error("no temporary folder could be made");
    }
    std::lock_guard<std::mutex> lock(liveMutex);
    live->insert(path_);
}

TempDir::~TempDir() {
    removeFolder(path_);
    std::lock_guard<std::mutex> lock(liveMutex);
    live->erase(path_);
}

void removeRemainingTempDirs() {
    std::lock_guard<std::mutex> lock(liveMutex);
    for (const std::string& path : *live) {
        removeFolder(path);
    }
    live->clear();
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}
