#include "settings/config_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "settings/config_path_seam.h"
#include "settings/sealed_secret.h"
#include "settings/settings.h"
#include "settings/text_codec.h"

namespace {

constexpr std::string_view kFileName = "ovisto.cfg";

std::string folderOfExecutable(const std::string& executable) {
    const std::size_t slash = executable.rfind('/');
    return slash == std::string::npos ? executable : executable.substr(0, slash);
}

// An install under a prefix: bin/ovisto with its help in share/ovisto/ and none beside it.
// Its folder is shared with other programs (/usr/bin), never the viewer's own, even for a
// user who may write it: root, once, would otherwise leave a file there that every other
// user then finds beside the executable and can neither read nor save.
bool installedUnderAPrefix(const std::string& folder) {
    const std::size_t up = folder.rfind('/');
    if (up == std::string::npos) {
        return false;
    }
    struct stat info {};
    return ::stat((folder + "/help.txt").c_str(), &info) != 0 &&
           ::stat((folder.substr(0, up) + "/share/ovisto/help.txt").c_str(), &info) == 0;
}

}  // namespace

std::string runningExecutable() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // the path may have been cut: try with more room
    }
}

std::wstring configFilePathBeside(const std::wstring& executablePath) {
    if (executablePath.empty()) {
        return fromFileName(std::string(kFileName));  // no path known: the current folder
    }
    const std::size_t slash = executablePath.rfind(L'/');
    const std::wstring folder =
        slash == std::wstring::npos ? executablePath : executablePath.substr(0, slash);
    return folder + L"/" + fromFileName(std::string(kFileName));
}

std::wstring configFilePathFor(const std::string& executable) {
    const std::wstring beside = configFilePathBeside(fromFileName(executable));
    if (executable.empty()) {
        return beside;
    }
    const std::string folder = folderOfExecutable(executable);
    const std::string besideFile = folder + "/" + std::string(kFileName);
    struct stat info {};
    if (::lstat(besideFile.c_str(), &info) == 0 ||
        (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         !installedUnderAPrefix(folder))) {
        return beside;
    }
    const std::string own = userConfigFolder();
    if (own.empty()) {
        return beside;  // nowhere else to go: reading fails quietly as for a missing file
    }
    makePrivateFolders(own);
    return fromFileName(own + "/" + std::string(kFileName));
}

std::wstring configFilePath() {
    std::wstring forTesting = configFilePathForTesting();
    if (!forTesting.empty()) {
        return forTesting;
    }
    return configFilePathFor(runningExecutable());
}

std::string settingsFileIdentity(const std::wstring& path) {
    const std::string target = fileBehindLink(toFileName(path));
    struct stat folder {};
    if (::stat(folderOf(target).c_str(), &folder) != 0) {
        return {};
    }
    // FNV-1a: the name only tells files of one folder apart (ovisto.cfg and whatever a link
    // leads to), and its hash keeps the identity short whatever the name's length.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : target.substr(target.rfind('/') + 1)) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIx64 "-%" PRIx64 "-%016" PRIx64,
                  static_cast<std::uint64_t>(folder.st_dev),
                  static_cast<std::uint64_t>(folder.st_ino), hash);
    return text;
}
