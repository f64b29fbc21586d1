// The Linux part of the configuration file's location: /proc/self/exe, installs under a
// prefix, and the identity of a file by its folder's device and inode.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "settings/config_location.h"
#include "settings/text_codec.h"

std::wstring runningExecutable() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return fromFileName(buffer);
        }
        buffer.resize(buffer.size() * 2);  // the path may have been cut: try with more room
    }
}

// An install under a prefix: bin/ovisto with its help in share/ovisto/ and none beside it.
// Its folder is shared with other programs (/usr/bin), never the viewer's own, even for a
// user who may write it: root, once, would otherwise leave a file there that every other
// user then finds beside the executable and can neither read nor save.
bool sharedProgramFolder(const std::wstring& wideFolder) {
    const std::string folder = toFileName(wideFolder);
    const std::size_t up = folder.rfind('/');
    if (up == std::string::npos) {
        return false;
    }
    struct stat info {};
    return ::stat((folder + "/help.txt").c_str(), &info) != 0 &&
           ::stat((folder.substr(0, up) + "/share/ovisto/help.txt").c_str(), &info) == 0;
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
