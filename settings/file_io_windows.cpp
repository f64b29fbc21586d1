// The configuration file on a Windows file system (settings/file_io.h): UTF-16 names through
// the W functions, a temporary file beside the old one flushed and moved over it.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <vector>

#include "settings/file_io.h"

namespace settings {
std::ptrdiff_t systemWrite(FileHandle file, const void* data, std::size_t size, int& error) {
    const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, part, &written, nullptr)) {
        error = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<std::ptrdiff_t>(written);
}
WriteFunction writeFunction = &systemWrite;
}  // namespace settings

namespace {

// Closes the handle however the caller leaves; close() says whether closing went well.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        const bool closed = !valid() || CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE handle_;
};

int lastError() {
    return static_cast<int>(GetLastError());
}

// Every byte through settings::writeFunction; 0, or the error of the write that failed.
int writeWhole(HANDLE file, const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        int error = 0;
        const std::ptrdiff_t n = settings::writeFunction(
            reinterpret_cast<settings::FileHandle>(file), next, left, error);
        if (n <= 0) {
            return n == 0 ? ERROR_WRITE_FAULT : error;
        }
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A new file whose name is `base` and a suffix nobody else has taken, made for writing.
// `flags` are the file's attributes and flags (FILE_FLAG_DELETE_ON_CLOSE for a probe).
HANDLE newFileBeside(const std::wstring& base, DWORD flags, std::wstring& name, int& error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[48];
        std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lx-%lx-%x.tmp",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), counter++);
        name = base + suffix;
        const HANDLE file =
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        error = lastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Whether a new file can be made beside `base` now: 0, or the system's refusal. The probe is
// really made (and goes when closed): attributes and the folder's name say nothing about what
// this user may do there.
int newFileRefusal(const std::wstring& base) {
    std::wstring name;
    int error = 0;
    Handle probe(newFileBeside(
        base, FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, name,
        error));
    return probe.valid() ? 0 : error;
}

// 0 when the existing file at `path` may be written over, else why not. A read-only file is
// left as it is, as one the user may not write: it was made so to keep it.
int existingFileRefusal(const std::wstring& path, DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? 0 : lastError();
}

// The only way to save where the folder takes no new file; not safe against a crash.
SaveResult writeInPlace(const std::wstring& path, const std::string& bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return {lastError(), true};
    }
    int error = writeWhole(file.get(), bytes);
    if (error == 0 && (!SetEndOfFile(file.get()) || !FlushFileBuffers(file.get()))) {
        error = lastError();
    }
    if (!file.close() && error == 0) {
        error = lastError();
    }
    return {error, true};
}

}  // namespace

std::wstring folderOfPath(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(0, separator);
}

std::wstring pathInFolder(const std::wstring& folder, const std::wstring& name) {
    return folder + L"\\" + name;
}

bool readFilePieces(const std::wstring& path, const std::function<bool(std::string_view)>& feed) {
    Handle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return false;
    }
    std::vector<char> chunk(4096);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) ||
            n == 0 || !feed(std::string_view(chunk.data(), n))) {
            break;  // the end of the file, a read error, or the reader has had enough
        }
    }
    return true;
}

SaveResult replaceFile(const std::wstring& path, const std::string& bytes) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (const int refusal = existingFileRefusal(path, attributes)) {
            return {refusal, false};
        }
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return {lastError(), false};  // no such folder, or none that can be looked into
    }

    std::wstring temp;
    int error = 0;
    Handle file(newFileBeside(path, FILE_ATTRIBUTE_NORMAL, temp, error));
    if (!file.valid()) {
        return error == ERROR_ACCESS_DENIED ? writeInPlace(path, bytes) : SaveResult{error, false};
    }
    error = writeWhole(file.get(), bytes);
    if (error == 0 && !FlushFileBuffers(file.get())) {
        error = lastError();
    }
    if (!file.close() && error == 0) {
        error = lastError();
    }
    // A hidden file stays hidden: the new one takes the old one's marks.
    const DWORD kept = attributes == INVALID_FILE_ATTRIBUTES
                           ? 0
                           : attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (error == 0 && kept != 0) {
        SetFileAttributesW(temp.c_str(), kept);
    }
    if (error == 0 && !MoveFileExW(temp.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = lastError();
    }
    if (error != 0) {
        DeleteFileW(temp.c_str());
        return {error, false};
    }
    return {};
}

int fileSaveRefusal(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return existingFileRefusal(path, attributes);
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return lastError();
    }
    // No file yet: the folder has to take one.
    return newFileRefusal(path);
}

bool pathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool folderTakesNewFile(const std::wstring& folder) {
    return newFileRefusal(pathInFolder(folder, L".ovisto-probe")) == 0;
}
