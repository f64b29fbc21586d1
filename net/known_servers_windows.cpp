// The known-servers file on Windows: %APPDATA%\Ovisto\known_servers, read only when it is a plain
// file (no reparse point, no device) in a folder that is no reparse point either, changed under
// a lock on a file beside it (LockFileEx) and replaced whole (MoveFileExW). Who else may write
// the folder is its ACL's to say; the user's roaming application data is the user's own.
#include "net/known_servers.h"

#include <windows.h>

#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "net/known_servers_impl.h"
#include "settings/text_codec.h"
#include "settings/user_files.h"

namespace net {

namespace {

constexpr const char* kFileName = "known_servers";
constexpr const char* kLockSuffix = ".lock";

// Owns one Win32 handle and closes it once. Both INVALID_HANDLE_VALUE and null count as no handle,
// since CreateFileW reports failure with the first while other Win32 calls use null.
class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // Closes the held handle before taking the new one. Without an argument it closes early, which
    // writeFile relies on before it moves its file.
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_;
};

// Falls back to the number when the system has no text for the error, so a reason is never blank.
std::string errorText(DWORD error) {
    const std::string text = toUtf8(systemErrorText(static_cast<int>(error)));
    return text.empty() ? "error " + std::to_string(error) : text;
}

// Either separator counts. A path with none, or with its only one at the very start, gives an
// empty string, which the callers refuse as "no folder".
std::string folderPart(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos || separator == 0 ? std::string()
                                                            : path.substr(0, separator);
}

// Windows reports a missing file and a missing folder on the way to it with different codes; both
// mean absence here.
bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The file's lines when it is one we take (a missing file has none); nothing, with `why`, when
// it is not.
std::optional<KnownServers> readFile(const std::string& path, std::string& why) {
    const std::wstring wide = fromFileName(path);
    // A failed query is not judged here: the open below fails or succeeds by itself, and its error
    // tells a missing file from one that can't be read.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        why = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "is a link" : "is no regular file";
        return std::nullopt;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so the attribute
    // check on the handle can still see it. The sharing flags let others open the file for writing
    // or deletion while it is read.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (missing(error)) {
            // Absence is an empty list, not a refusal, so a first pin can be stored where there is
            // no file yet.
            return KnownServers{};
        }
        why = errorText(error);
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The name may have come to mean something else since its attributes were queried, so the
    // checks are repeated on the handle, which stays with the object that is actually read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "is no regular file";
        return std::nullopt;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "is a link";
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            why = errorText(GetLastError());
            return std::nullopt;
        }
        // A successful read of zero bytes is the end of the file. The size limit is applied to the
        // bytes as they arrive, so growth during the read is caught too.
        if (got == 0) {
            break;
        }
        if (!addFileBytes(text, std::string_view(buffer, got), why)) {
            return std::nullopt;
        }
    }
    return knownServersFromText(text);
}

// The folder must be a folder of its own, not a reparse point leading elsewhere.
bool folderUsable(const std::string& folder, std::string& why, bool& absent) {
    // Set only for a missing folder, so that readKnownServersFile's caller can tell that case from
    // a folder that may not be used.
    absent = false;
    const DWORD attributes = GetFileAttributesW(fromFileName(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Saved at once, since two calls need it and a later system call may replace the thread's
        // last error.
        const DWORD error = GetLastError();
        absent = missing(error);
        why = folder + ": " + errorText(error);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = folder + " is no folder";
        return false;
    }
    // A junction or folder link carries the directory bit as well, so it passes the check above
    // and has to be caught here.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = folder + " is a link";
        return false;
    }
    return true;
}

// An exclusive lock on the file beside known_servers, held until destroyed. Another copy of the
// program holds it only while it reads and writes the file; should one keep it for long, we give
// up rather than hang the thread that asked.
class FileLock {
  public:
    // The lock is on a separate file because known_servers is replaced by a new file on each
    // store, and a lock on the old one would no longer guard the name. OPEN_ALWAYS makes the lock
    // file on first use, and it stays afterwards. Full sharing lets every copy open it, so they
    // compete only in LockFileEx.
    explicit FileLock(const std::string& path)
        : file_(CreateFileW(fromFileName(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!file_.valid()) {
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // A zeroed OVERLAPPED means offset 0, and the length is one byte. Each copy must lock
            // this same range to exclude the others; the byte need not exist in the file.
            OVERLAPPED at{};
            if (LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                           0, &at)) {
                held_ = true;
                return;
            }
            // Only a lock held elsewhere is worth waiting for. Other errors end the attempt at
            // once, leaving held_ false.
            if (GetLastError() != ERROR_LOCK_VIOLATION ||
                std::chrono::steady_clock::now() > giveUp) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Runs before file_ is destroyed, so the handle is still open. The range must be the one that
    // was locked.
    ~FileLock() {
        if (held_) {
            OVERLAPPED at{};
            UnlockFileEx(file_.get(), 0, 1, 0, &at);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

  private:
    Handle file_;
    bool held_ = false;
};

// Writes the file whole under a name of its own beside it and moves it over the old one.
bool writeFile(const std::string& path, const KnownServers& known, std::string& why) {
    std::string text;
    if (!knownServersText(known, text, why)) {
        return false;  // it would not be read back
    }
    std::wstring temp;
    Handle file;
    DWORD error = 0;
    // Only a name already taken leads to another try, at most 16 in all. CREATE_NEW never opens an
    // existing file, so nothing already there is overwritten.
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        unsigned char random[6];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
            why = "no random name for the new file";
            return false;
        }
        char suffix[16];
        // Bytes 0a ff 00 12 34 56 give ".0aff00123456": 13 characters and the terminator, within
        // the 16.
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", random[0], random[1],
                      random[2], random[3], random[4], random[5]);
        temp = fromFileName(path + suffix);
        HANDLE made = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        error = made == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (made != INVALID_HANDLE_VALUE) {
            file.reset(made);
        } else if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (!file.valid()) {
        why = "cannot be written: " + errorText(error);
        return false;
    }
    bool written = true;
    // WriteFile may take fewer bytes than offered, so the rest is offered again; a write of
    // nothing ends the loop instead of repeating forever. The size fits a DWORD because
    // knownServersText limits the text.
    for (std::size_t done = 0; written && done < text.size();) {
        DWORD wrote = 0;
        written = WriteFile(file.get(), text.data() + done, static_cast<DWORD>(text.size() - done),
                            &wrote, nullptr) &&
                  wrote > 0;
        done += wrote;
    }
    // Flushed before the move, so that the name does not pass to contents still waiting in the
    // cache.
    written = written && FlushFileBuffers(file.get());
    // Read before the handle is closed, because closing may change the last error.
    error = written ? 0 : GetLastError();
    // The file was opened without sharing, so neither the move nor the deletion below could
    // succeed while this handle is open.
    file.reset();
    if (written && MoveFileExW(temp.c_str(), fromFileName(path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    // If the writing succeeded, it was the move that failed and its error is still current;
    // otherwise the saved one applies. It is read before DeleteFileW can replace it.
    why = "cannot be written: " + errorText(written ? GetLastError() : error);
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace

std::string knownServersPath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? std::string() : folder + "\\" + kFileName;
}

std::optional<KnownServers> readKnownServersFile(const std::string& path, std::string& why,
                                                 bool& folderMissing) {
    const std::string folder = folderPart(path);
    if (folder.empty()) {
        why = path + ": no folder";
        return std::nullopt;
    }
    if (!folderUsable(folder, why, folderMissing)) {
        return std::nullopt;
    }
    std::string fileWhy;
    auto known = readFile(path, fileWhy);
    if (!known) {
        // readFile gives its reason without a name, such as "is a link", so the path is put before
        // it here. folderUsable names the folder itself.
        why = path + " " + fileWhy;
    }
    return known;
}

bool storeKnownPin(const std::string& path, const std::string& server, const std::string& pin,
                   std::string& why) {
    const std::string folder = folderPart(path);
    if (folder.empty()) {
        why = "no folder";
        return false;
    }
    // The order matters: the lock file lies in this folder, so the folder must exist and be
    // accepted before the lock is taken, and the list must be read only under the lock, or a pin
    // stored meanwhile by another copy would be lost.
    if (!makePrivateFolders(folder)) {
        why = folder + " cannot be made";
        return false;
    }
    // Needed only for the call: after makePrivateFolders a missing folder is a failure like the
    // others.
    bool absent = false;
    if (!folderUsable(folder, why, absent)) {
        return false;
    }
    // Must stay a named local: it is released only after changeKnownPin below has returned.
    const FileLock lock(path + kLockSuffix);
    if (!lock.held()) {
        why = path + kLockSuffix + " stays locked";
        return false;
    }
    return changeKnownPin(
        path, server, pin, [&](std::string& fileWhy) { return readFile(path, fileWhy); },
        [&](const KnownServers& known, std::string& fileWhy) {
            return writeFile(path, known, fileWhy);
        },
        why);
}

}  // namespace net
