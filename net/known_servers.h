// The servers whose self-signed keys the user trusted: $XDG_CONFIG_HOME/ovisto/known_servers,
// one line a server, "host:port sha256//...". Lines of any other form are kept as they are.
//
// The file is trusted only while nobody but the user can have written it: it and its folder
// must be the user's own and writable by no one else (not by everyone, nor by a group with
// another member), and it must be a regular file of at most kKnownServersMaxBytes, not a
// link. A file that fails is not used at all (one log line says why): its servers are asked
// about as unknown, and trust given meanwhile holds for this run only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace net {

struct KnownServers {
    std::vector<std::string> lines;  // without line ends
};

inline constexpr std::size_t kKnownServersMaxBytes = std::size_t{1} << 20;

// $XDG_CONFIG_HOME/ovisto/known_servers, else ~/.config/ovisto/known_servers; empty when no
// home can be found.
std::string knownServersPath();

// Whether anyone but `user` belongs to `group`: a member named in the group's entry, or an
// account with it as its primary group. A group that has no entry counts as shared.
bool groupHasOtherMembers(gid_t group, uid_t user);
using GroupCheck = bool (*)(gid_t group, uid_t user);
// Why a file or folder with these owner and mode bits may have been written by someone other
// than `user`; empty when only `user` can have.
std::string writableByOthers(const struct stat& info, uid_t user,
                             GroupCheck sharedGroup = &groupHasOtherMembers);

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
// Remembers `pin` for `server`: under a lock on the file's folder the file is read, changed and
// written whole beside the old one and renamed over it (mode 0600; the folder is made 0700 when
// missing), so trust given by another copy of the program at the same moment is kept as well.
// Nothing is written when the file already holds this pin.
TrustKept rememberTrust(const std::string& server, const std::string& pin);
// rememberTrust, true unless refused.
bool trustServerKey(const std::string& server, const std::string& pin);

// For tests: forgets the trust of this run that was kept in memory.
void forgetTrustOfThisRun();

}  // namespace net
