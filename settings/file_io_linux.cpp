// The configuration file on a POSIX file system (settings/file_io.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "settings/file_io.h"
#include "settings/text_codec.h"
#include "settings/user_files.h"

namespace settings {
std::ptrdiff_t systemWrite(FileHandle file, const void* data, std::size_t size, int& error) {
    const ssize_t n = ::write(static_cast<int>(file), data, size);
    if (n < 0) {
        error = errno;
    }
    return n;
}
WriteFunction writeFunction = &systemWrite;
}  // namespace settings

namespace {

// Every byte through settings::writeFunction, going on after a signal; false on the first
// refusal, with errno saying why (EIO for a write that took nothing).
bool writeWhole(int fd, const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        int error = 0;
        const std::ptrdiff_t n = settings::writeFunction(fd, next, left, error);
        if (n < 0 && error == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : error;
            return false;
        }
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void fsyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The only way to save where the folder takes no new file, and into a device or a pipe that
// stands in the file's place; not safe against a crash. Never waits for a pipe's reader.
SaveResult writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return {errno, true};
    }
    int error = 0;
    if (!writeWhole(fd, bytes)) {
        error = errno;
    } else if (fsync(fd) != 0 && errno != EINVAL) {  // EINVAL: a device has nothing to sync
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return {error, true};
}

// Gives the open file the owner and group of `old`; false when they differ and cannot be set.
bool ownedLike(int fd, const struct stat& old) {
    struct stat made {};
    if (fstat(fd, &made) != 0) {
        return false;
    }
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) {
        return true;
    }
    return fchown(fd, old.st_uid, old.st_gid) == 0;
}

}  // namespace

std::wstring folderOfPath(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring pathInFolder(const std::wstring& folder, const std::wstring& name) {
    return folder + L"/" + name;
}

bool readFilePieces(const std::wstring& path, const std::function<bool(std::string_view)>& feed) {
    std::FILE* file = std::fopen(toFileName(path).c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    std::vector<char> chunk(4096);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0 || !feed(std::string_view(chunk.data(), n))) {
            break;  // the end of the file, a read error, or the reader has had enough
        }
    }
    std::fclose(file);
    return true;
}

SaveResult replaceFile(const std::wstring& path, const std::string& bytes) {
    const std::string target = fileBehindLink(toFileName(path));
    const std::string folder = folderOf(target);

    // A file the user may not write (made read-only to keep it as it is) stays as it is; the
    // rename below would otherwise replace it all the same.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return {errno, false};
    }

    mode_t mode = 0600;
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    // A device in the file's place (a link to /dev/null to keep nothing) takes the bytes
    // itself: renaming over it would put a file where the device was.
    if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return writeInPlace(target, bytes);
    }
    const bool replacing = exists && S_ISREG(info.st_mode);
    if (replacing) {
        mode = info.st_mode & 07777;
    }

    // Written whole beside the old file and then renamed over it.
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            return writeInPlace(target, bytes);
        }
        return {errno, false};
    }
    // The new file belongs to whoever owned the old one (a save run as root, or as another
    // member of the file's group, must not take the file from its user). Where that cannot be
    // had, the file is written in place, which keeps its owner, group and mode.
    if (replacing && !ownedLike(fd, info)) {
        close(fd);
        unlink(temp.c_str());
        return writeInPlace(target, bytes);
    }
    int error = 0;
    if (fchmod(fd, mode) != 0 || !writeWhole(fd, bytes) || fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
        return {error, false};
    }
    fsyncFolder(folder);
    return {};
}

int fileSaveRefusal(const std::wstring& path) {
    const std::string target = fileBehindLink(toFileName(path));
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return EISDIR;
        }
        return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // No file yet: the folder has to take one.
    return faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool pathExists(const std::wstring& path) {
    struct stat info {};
    return ::lstat(toFileName(path).c_str(), &info) == 0;
}

bool folderTakesNewFile(const std::wstring& folder) {
    return ::faccessat(AT_FDCWD, toFileName(folder).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
