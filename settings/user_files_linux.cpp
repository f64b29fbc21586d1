// The user's folder for the viewer, private folders, whole writes (settings/user_files.h).
#include "settings/user_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// An absolute HOME wins over the password database. When neither gives an absolute path the result
// is empty, and userConfigFolder returns that empty text instead of a folder relative to the
// working directory.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return {};
}

}  // namespace

std::string userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {  // a relative value is not to be used
        base = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            return {};
        }
        base = home + "/.config";
    }
    // Trailing slashes go before the name is joined: "/a/cfg//" becomes "/a/cfg/ovisto". The size
    // check keeps a lone "/" from being emptied.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/ovisto";
}

bool makePrivateFolders(const std::string& folder) {
    // The search starts past the first character, so the root is not taken for an empty part:
    // "/a/b" is tried as "/a", then whole once no slash is left.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        struct stat info {};
        // A failed mkdir is fine if the path already is a folder, whose mode then stays as it was;
        // stat follows links, so a link to a folder passes.
        if (mkdir(part.c_str(), 0700) != 0 &&
            (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::ptrdiff_t writeCall(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string fileBehindLink(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    // realpath allocates the result, hence the free below.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target = resolved;
    std::free(resolved);
    return target;
}
