// The servers whose self-signed keys the user trusted: $XDG_CONFIG_HOME/ovisto/known_servers,
// one line a server, "host:port sha256//...". Lines of any other form are kept as they are.
#pragma once

#include <string>
#include <vector>

namespace net {

struct KnownServers {
    std::vector<std::string> lines;  // without line ends
};

// $XDG_CONFIG_HOME/ovisto/known_servers, else ~/.config/ovisto/known_servers; empty when no
// home can be found.
std::string knownServersPath();

// The file's lines; none when it does not exist or cannot be read.
KnownServers readKnownServers(const std::string& path);
// The pin remembered for `server` (host:port, host compared without regard to case); empty
// when none.
std::string knownPin(const KnownServers& known, const std::string& server);
// Makes `pin` the one remembered for `server`: its line replaced in place, or a line added.
void rememberPin(KnownServers& known, const std::string& server, const std::string& pin);
// Writes the file whole beside the old one and renames it over it (mode 0600; the folder is
// made 0700 when missing). False when it could not be written.
bool writeKnownServers(const std::string& path, const KnownServers& known);

// The pin remembered for `server` in the user's file.
std::string lookUpKnownPin(const std::string& server);
// Remembers `pin` for `server` in the user's file, keeping every other line of it as it is
// when written.
bool trustServerKey(const std::string& server, const std::string& pin);

}  // namespace net
