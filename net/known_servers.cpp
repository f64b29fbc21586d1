#include "net/known_servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "net/ascii_text.h"
#include "net/tls_trust.h"
#include "settings/user_files.h"

namespace net {

namespace {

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

}  // namespace

std::string knownServersPath() {
    const std::string folder = userConfigFolder();
    return folder.empty() ? std::string() : folder + "/known_servers";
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
    if (!makePrivateFolders(folder)) {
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
    const bool written =
        fchmod(fd, 0600) == 0 && writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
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
