// The user's folder for the viewer on Windows, folders made, whole writes
// (settings/user_files.h). Paths are UTF-8 here and UTF-16 to the system.
#include <io.h>
#include <windows.h>
// After windows.h, which the known-folder declarations need; initguid.h makes this file hold
// the folder's identifier itself.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "settings/config_path_seam.h"
#include "settings/text_codec.h"
#include "settings/user_files.h"

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the path's own folders begin: after "C:\", "\\server\share\" or a leading "\".
std::size_t firstFolderAt(const std::string& path) {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t separators = 0;
        for (std::size_t i = 2; i < path.size(); ++i) {
            if (isSeparator(path[i]) && ++separators == 2) {
                return i + 1;
            }
        }
        return path.size();
    }
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string userConfigFolder() {
    const std::wstring forTesting = userConfigFolderForTesting();
    if (!forTesting.empty()) {
        return toFileName(forTesting);
    }
    wchar_t* appData = nullptr;
    std::wstring folder;
    if (SUCCEEDED(
            SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &appData)) &&
        appData != nullptr && appData[0] != L'\0') {
        folder = std::wstring(appData) + L"\\Ovisto";
    }
    CoTaskMemFree(appData);
    return toFileName(folder);
}

bool makePrivateFolders(const std::string& folder) {
    // Every folder on the way, from the first one below the root; those that are there stay.
    for (std::size_t i = firstFolderAt(folder); i <= folder.size(); ++i) {
        if (i == folder.size() || isSeparator(folder[i])) {
            const std::wstring part = fromFileName(folder.substr(0, i));
            if (!part.empty() && !isFolder(part)) {
                CreateDirectoryW(part.c_str(), nullptr);
            }
        }
    }
    return isFolder(fromFileName(folder));
}

std::ptrdiff_t writeCall(int fd, const void* data, std::size_t size) {
    return ::_write(fd, data, size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size));
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return ".";
    }
    // The root of a drive or of the path keeps its separator: "C:" alone is a folder of its own.
    return separator < firstFolderAt(path) ? path.substr(0, separator + 1)
                                           : path.substr(0, separator);
}

std::string fileBehindLink(const std::string& path) {
    return path;
}
