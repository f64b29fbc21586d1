// Where the configuration file lives. A copy of the viewer in a folder of its own (portable,
// or installed for one user) keeps ovisto.cfg beside the executable; one installed for
// everyone, in a folder its users may not write, keeps each user's file in their own
// configuration folder.
#pragma once

#include <string>

#include "settings/user_files.h"

// The running executable's path as the file system names it (/proc/self/exe): bytes, not
// necessarily UTF-8. Empty when it cannot be read.
std::string runningExecutable();

// The configuration file of the executable at `executable` (file-system bytes): beside it
// when ovisto.cfg is there or the user may write that folder (unless that is the bin/ of an
// install under a prefix, with share/ovisto/help.txt and no help.txt beside); otherwise
// ovisto.cfg in userConfigFolder(), which is made (0700) when missing. The result is a wide string
// that toFileName turns back into the exact bytes.
std::wstring configFilePathFor(const std::string& executable);

// Names one settings file whichever path leads to it (a link to it, another way into its
// folder): the device and inode of the folder it is in, links followed, and a hash of its name.
// The folder's and not the file's own, because every save replaces the file with a new one
// (a new inode) and a file not written yet has none. Empty when the folder cannot be reached.
std::string settingsFileIdentity(const std::wstring& path);
