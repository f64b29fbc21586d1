// The servers whose keys the user trusted: known_servers in the user's folder of the viewer
// (settings/user_files.h: $XDG_CONFIG_HOME/ovisto on Linux, %APPDATA%\Ovisto on Windows), one
// line a server, "host:port sha256//...". Lines of any other form are kept as they are.
//
// The file is trusted only while nobody but the user can have written it. Linux: it and its
// folder must be the user's own and writable by no one else (not by everyone, nor by a group
// with another member). Both: it must be a regular file of at most kKnownServersMaxBytes, not a
// link (on Windows no reparse point either). A file that fails is not used at all (one log
// line says why): its servers are asked about as unknown, and trust given meanwhile holds for
// this run only. The POSIX ownership checks are in net/known_servers_linux.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct KnownServers {
    std::vector<std::string> lines;  // without line ends
};

inline constexpr std::size_t kKnownServersMaxBytes = std::size_t{1} << 20;

// known_servers in userConfigFolder(); empty when no home can be found. UTF-8 on Windows.
std::string knownServersPath();

// The file's lines: none when it does not exist; nothing when it may not be used (`why` then
// says why).
std::optional<KnownServers> readKnownServers(const std::string& path, std::string* why = nullptr);
// The pin remembered for `server` (host:port, host compared without regard to case); empty
// when none.
std::string knownPin(const KnownServers& known, const std::string& server);
// Makes `pin` the one remembered for `server`: its line replaced in place, or a line added.
void rememberPin(KnownServers& known, const std::string& server, const std::string& pin);

// The pin this run honours for `server`: one trusted during the run that could not be stored,
// else the one in the user's file.
std::string lookUpKnownPin(const std::string& server);

enum class TrustKept {
    Stored,     // in the user's file
    ForTheRun,  // the file could not be written or may not be used: until the program ends
    Refused,    // `pin` is no key pin
};
// Remembers `pin` for `server`: under a lock the file is read, changed and written whole beside
// the old one and moved over it (Linux: a lock on the folder, mode 0600, the folder made 0700
// when missing; Windows: a lock file beside it, MoveFileExW replacing the old file), so trust
// given by another copy of the program at the same moment is kept as well. Nothing is written
// when the file already holds this pin.
TrustKept rememberTrust(const std::string& server, const std::string& pin);
// rememberTrust, true unless refused.
bool trustServerKey(const std::string& server, const std::string& pin);

// For tests: forgets the trust of this run that was kept in memory.
void forgetTrustOfThisRun();

}  // namespace net
