// The Windows part of the configuration file's location: the executable's own path, and the
// identity of a file by its folder's volume and file index.
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "settings/config_location.h"

std::wstring runningExecutable() {
    // A path longer than the classic 260 characters is not cut: a cut one names another folder.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        if (buffer.size() >= 32768) {
            return {};  // longer than any path the system has
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool sharedProgramFolder(const std::wstring&) {
    return false;
}

std::string settingsFileIdentity(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    std::wstring folder = separator == std::wstring::npos ? L"." : path.substr(0, separator + 1);
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    // Opened as a folder (backup semantics), only to ask who it is; links and junctions lead
    // to the folder they name.
    const HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {};
    }
    // Names differ only in letter case for the same file: the hash is of the name in capitals.
    std::wstring upper = name;
    if (!upper.empty()) {
        CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    }
    // FNV-1a over the UTF-16 units.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t c : upper) {
        hash = (hash ^ (static_cast<std::uint16_t>(c) & 0xFF)) * 1099511628211ULL;
        hash = (hash ^ (static_cast<std::uint16_t>(c) >> 8)) * 1099511628211ULL;
    }
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    char text[64];
    std::snprintf(text, sizeof text, "%08lx-%" PRIx64 "-%016" PRIx64,
                  static_cast<unsigned long>(info.dwVolumeSerialNumber), index, hash);
    return text;
}
