// The known-servers file on a POSIX file system: read and written through a descriptor of its
// folder, locked with flock, used only when nobody but the user can have written it.
#include "net/known_servers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "net/known_servers_impl.h"
#include "net/known_servers_linux.h"
#include "settings/user_files.h"

namespace net {

namespace {

constexpr const char* kFileName = "known_servers";

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The folder opened for the *at calls, when only the user can have written it; -1 with `why`
// otherwise (`missing` when there is no such folder).
int openFolder(const std::string& folder, std::string& why, bool* missing = nullptr) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        why = folder + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    std::string unsafe;
    if (fstat(fd, &info) != 0) {
        unsafe = std::string(": ") + std::strerror(errno);
    } else if (unsafe = writableByOthers(info, geteuid()); !unsafe.empty()) {
        unsafe = " " + unsafe;
    }
    if (!unsafe.empty()) {
        why = folder + unsafe;
        close(fd);
        return -1;
    }
    return fd;
}

// Reads `name` in the folder. The file is opened without following a link and without
// waiting for a writer (a FIFO put in its place must not hold the caller), and read only when
// it is a regular file of the user's own of a size we take.
std::optional<KnownServers> readAt(int folder, const std::string& name, std::string& why) {
    const Descriptor file(
        openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return KnownServers{};
        }
        why = errno == ELOOP ? std::string("is a link") : std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "is no regular file";
        return std::nullopt;
    }
    if (const std::string unsafe = writableByOthers(info, geteuid()); !unsafe.empty()) {
        why = unsafe;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (!addFileBytes(text, std::string_view(buffer, static_cast<std::size_t>(n)), why)) {
            return std::nullopt;
        }
    }
    return knownServersFromText(text);
}

// Writes the file whole under a name of its own in the folder and renames it over the old one.
bool writeAt(int folder, const std::string& name, const KnownServers& known, std::string& why) {
    std::string text;
    if (!knownServersText(known, text, why)) {
        return false;  // it would not be read back
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            why = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", random[0], random[1],
                      random[2], random[3], random[4], random[5]);
        temp = name + suffix;
        fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        why = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    const bool written =
        fchmod(fd, 0600) == 0 && writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    if (written && closed && renameat(folder, temp.c_str(), folder, name.c_str()) == 0) {
        fsync(folder);  // the rename itself reaches the disk
        return true;
    }
    why = std::string("cannot be written: ") + std::strerror(written ? errno : writeError);
    unlinkat(folder, temp.c_str(), 0);
    return false;
}

// An exclusive lock on the folder, held until destroyed. Another copy of the program holds it
// only while it reads and writes the file; should one keep it for long, we give up rather
// than hang the thread that asked.
class FolderLock {
  public:
    explicit FolderLock(int folder) : folder_(folder) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (flock(folder_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() > giveUp) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held_ = true;
    }
    ~FolderLock() {
        if (held_) {
            flock(folder_, LOCK_UN);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }

  private:
    int folder_;
    bool held_ = false;
};

}  // namespace

bool storeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                   std::string& why) {
    const std::string folderPath = folderOf(path);
    if (folderPath.empty()) {
        why = "no folder";
        return false;
    }
    if (!makePrivateFolders(folderPath)) {
        why = folderPath + " cannot be made";
        return false;
    }
    const Descriptor folder(openFolder(folderPath, why));
    if (folder.get() < 0) {
        return false;
    }
    const FolderLock lock(folder.get());
    if (!lock.held()) {
        why = folderPath + " stays locked";
        return false;
    }
    const std::string name = nameOf(path);
    return changeKnownPin(
        path, server, pin,
        [&](std::string& fileWhy) { return readAt(folder.get(), name, fileWhy); },
        [&](const KnownServers& known, std::string& fileWhy) {
            return writeAt(folder.get(), name, known, fileWhy);
        },
        why);
}

std::string knownServersPath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool groupHasOtherMembers(gid_t gid, uid_t user) {
    std::string userName;
    {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
            userName = found->pw_name;
        }
    }
    {
        struct group entry {};
        struct group* found = nullptr;
        std::vector<char> buffer(16384);
        int error = 0;
        while ((error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 2);
        }
        if (error != 0 || found == nullptr) {
            return true;
        }
        for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
            if (userName.empty() || userName != *member) {
                return true;
            }
        }
    }
    // The accounts whose own group it is. The enumeration is one per process: kept to one
    // thread at a time.
    static std::mutex enumeration;
    std::lock_guard<std::mutex> lock(enumeration);
    bool others = false;
    setpwent();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    while (!others && getpwent_r(&entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        others = found->pw_gid == gid && found->pw_uid != user;
    }
    endpwent();
    return others;
}

std::string writableByOthers(const struct stat& info, uid_t user, GroupCheck sharedGroup) {
    if (info.st_uid != user) {
        return "is not owned by the user (owner " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return "is writable by everyone";
    }
    if ((info.st_mode & S_IWGRP) != 0 && sharedGroup(info.st_gid, user)) {
        return "is writable by group " + std::to_string(info.st_gid) + ", which has other members";
    }
    return {};
}

std::optional<KnownServers> readKnownServersFile(const std::string& path, std::string& why,
                                                 bool& folderMissing) {
    const std::string folderPath = folderOf(path);
    if (folderPath.empty()) {
        why = path + ": no folder";
        return std::nullopt;
    }
    const Descriptor folder(openFolder(folderPath, why, &folderMissing));
    if (folder.get() < 0) {
        return std::nullopt;
    }
    std::string fileWhy;
    auto known = readAt(folder.get(), nameOf(path), fileWhy);
    if (!known) {
        why = path + " " + fileWhy;
    }
    return known;
}

}  // namespace net
