// What the viewer's own files in the user's folders share: where that folder is, making it
// private, writing a whole buffer to a descriptor, and the file a path names. Paths here are
// the file system's bytes on Linux and UTF-8 on Windows (toFileName, fromFileName).
#pragma once

#include <cstddef>
#include <string>

// The user's own folder for the viewer. Linux: $XDG_CONFIG_HOME/ovisto (an absolute value
// only), else ~/.config/ovisto; the sealed-secret key and the trusted servers live there.
// Windows: Ovisto in the user's roaming application data (FOLDERID_RoamingAppData). The
// configuration file of an install the user may not write lives there too. Empty without a
// home.
std::string userConfigFolder();

// mkdir -p; the folders it makes are private to the user (Linux: 0700; Windows: as the
// user's profile makes them). True when `folder` is a folder afterwards.
bool makePrivateFolders(const std::string& folder);

// Writes all `size` bytes, going on after a signal; false on the first refusal, with errno
// saying why (EIO for a write that took nothing).
// `write` is write(2) (on Windows the C runtime's _write) unless a caller passes its own.
using WriteCall = std::ptrdiff_t (*)(int fd, const void* data, std::size_t size);
std::ptrdiff_t writeCall(int fd, const void* data, std::size_t size);
bool writeAll(int fd, const void* data, std::size_t size, WriteCall write = &writeCall);

// The folder of `path`: "." without a separator, the root for a file in the root.
std::string folderOf(const std::string& path);
// A link is followed to the file it points to, which is the one written; any other path, and
// a link that leads nowhere, is itself. (Windows: the path itself.)
std::string fileBehindLink(const std::string& path);
