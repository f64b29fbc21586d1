#include "net/known_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "net/ascii_text.h"
#include "net/tls_trust.h"

namespace net {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

// The server and the pin of a line of the known form.
bool splitLine(std::string_view line, std::string& server, std::string& pin) {
    line = trimView(line);
    const std::size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos) {
        return false;
    }
    server = lowerAscii(line.substr(0, space));
    pin = std::string(trimView(line.substr(space)));
    return isKeyPin(pin);
}

// mkdir -p; the folders it makes are private to the user.
bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        struct stat info {};
        if (mkdir(part.c_str(), 0700) != 0 &&
            (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string knownServersPath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;  // a relative value is not to be used
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            return {};
        }
        base = home + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/ovisto/known_servers";
}

KnownServers readKnownServers(const std::string& path) {
    KnownServers known;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        known.lines.push_back(line);
    }
    return known;
}

std::string knownPin(const KnownServers& known, const std::string& server) {
    const std::string wanted = lowerAscii(server);
    std::string name;
    std::string pin;
    for (const std::string& line : known.lines) {
        if (splitLine(line, name, pin) && name == wanted) {
            return pin;
        }
    }
    return {};
}

void rememberPin(KnownServers& known, const std::string& server, const std::string& pin) {
    const std::string wanted = lowerAscii(server);
    const std::string fresh = wanted + " " + pin;
    std::string name;
    std::string oldPin;
    bool placed = false;
    for (auto it = known.lines.begin(); it != known.lines.end();) {
        if (splitLine(*it, name, oldPin) && name == wanted) {
            if (placed) {
                it = known.lines.erase(it);  // one line a server
                continue;
            }
            *it = fresh;
            placed = true;
        }
        ++it;
    }
    if (!placed) {
        known.lines.push_back(fresh);
    }
}

bool writeKnownServers(const std::string& path, const KnownServers& known) {
    const std::size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || slash == 0) {
        return false;
    }
    const std::string folder = path.substr(0, slash);
    if (!makeFolders(folder)) {
        return false;
    }
    std::string text;
    for (const std::string& line : known.lines) {
        text += line;
        text += '\n';
    }
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        return false;
    }
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    unlink(temp.c_str());
    return false;
}

std::string lookUpKnownPin(const std::string& server) {
    const std::string path = knownServersPath();
    return path.empty() ? std::string() : knownPin(readKnownServers(path), server);
}

bool trustServerKey(const std::string& server, const std::string& pin) {
    const std::string path = knownServersPath();
    if (path.empty() || !isKeyPin(pin)) {
        return false;
    }
    KnownServers known = readKnownServers(path);
    rememberPin(known, server, pin);
    return writeKnownServers(path, known);
}

}  // namespace net
