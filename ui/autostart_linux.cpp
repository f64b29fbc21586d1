// Autostart with the user's session on Linux: the desktop entry written, checked and removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/ovisto_app.h"
#include "settings/text_codec.h"
#include "settings/user_files.h"
#include "ui/autostart.h"
#include "ui/autostart_linux.h"

namespace {

constexpr const char* kEntryName = "Ovisto.desktop";
// An entry larger than this does not count as present.
constexpr std::size_t kMaxEntrySize = 1024;

std::string autostartFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; otherwise the default under the home folder.
    if (configHome != nullptr && configHome[0] == '/') {
        return std::string(configHome) + "/autostart";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/autostart";
}

// Inside a quoted Exec argument ", `, $ and \ take a backslash; a literal % is doubled so it
// is no field code. Then the value's own escapes: \ as \\ and the control characters.
std::string quotedExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// mkdir -p for the folder and its parent; what is already there is fine.
void makeFolders(const std::string& folder) {
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(folder.c_str(), 0700);
}

// The entry replaced as a whole: a temporary file beside it, then a rename. 0 or errno.
int writeEntry(const std::string& folder, const std::string& content) {
    std::string temporary = folder + "/." + kEntryName + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (!writeAll(fd, content.data(), content.size()) || ::fchmod(fd, 0644) != 0 ||
        ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), (folder + "/" + kEntryName).c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
    }
    return error;
}

}  // namespace

std::string autostartEntryPath() {
    return autostartFolder() + "/" + kEntryName;
}

std::string autostartEntryText(const std::wstring& executablePath) {
    const std::string path = toFileName(executablePath);
    std::string exec;
    if (isUtf8(path)) {
        exec = quotedExecArgument(path);
    } else {
        // An entry is UTF-8 text, so a path that is not (a folder named in KOI8-R or
        // windows-1251) cannot stand in it as it is. The shell makes its exact bytes from
        // octal escapes instead: the entry stays ASCII and the right file is started.
        std::string format;
        for (const char c : path) {
            const auto b = static_cast<unsigned char>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                b == '/' || b == '.' || b == '_' || b == '-') {
                format += c;
            } else {
                const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)),
                                      static_cast<char>('0' + ((b >> 3) & 7)),
                                      static_cast<char>('0' + (b & 7)), '\0'};
                format += octal;
            }
        }
        exec = "/bin/sh -c " + quotedExecArgument("exec \"$(printf '" + format + "')\"");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Ovisto\n"
           "Exec=" +
           exec + "\n";
}

bool autostartPresent() {
    const int fd = ::open(autostartEntryPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than fits tells a larger entry apart.
    char buffer[kMaxEntrySize + 1];
    std::size_t total = 0;
    bool ok = true;
    while (total < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + total, sizeof buffer - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok && total <= kMaxEntrySize;
}

void setAutostart(bool enable) {
    const std::string folder = autostartFolder();
    makeFolders(folder);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        logLine(1, "RegOpenKeyEx error #", errno);
        return;
    }
    // A folder this user may not change is a place that cannot be opened for writing: the
    // same failure as a missing one, and the entry is neither written nor removed.
    if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        ::close(folderFd);
        logLine(1, "RegOpenKeyEx error #", error);
        return;
    }
    int error = 0;
    if (enable) {
        error = writeEntry(folder, autostartEntryText(autostartExecutable()));
    } else if (::unlinkat(folderFd, kEntryName, 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        logLine(1, "RegSetValueEx error #", error);
    }
    ::close(folderFd);
}
