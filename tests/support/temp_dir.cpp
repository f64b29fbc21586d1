#include "support/temp_dir.h"

#include <cstdlib>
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

void removeFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovisto-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
