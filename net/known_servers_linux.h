// The POSIX side of the known-servers file's checks (net/known_servers_linux.cpp): who may
// have written a file or folder, from its owner and mode bits.
#pragma once

#include <sys/types.h>

#include <string>

struct stat;

namespace net {

// Whether anyone but `user` belongs to `group`: a member named in the group's entry, or an
// account with it as its primary group. A group that has no entry counts as shared.
bool groupHasOtherMembers(gid_t group, uid_t user);
using GroupCheck = bool (*)(gid_t group, uid_t user);
// Why a file or folder with these owner and mode bits may have been written by someone other
// than `user`; empty when only `user` can have.
std::string writableByOthers(const struct stat& info, uid_t user,
                             GroupCheck sharedGroup = &groupHasOtherMembers);

}  // namespace net
