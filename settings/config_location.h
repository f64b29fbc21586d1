// Where the configuration file lives. A copy of the viewer in a folder of its own (portable,
// or installed for one user) keeps ovisto.cfg beside the executable; one installed for
// everyone, in a folder its users may not write, keeps each user's file in their own
// configuration folder (userConfigFolder()).
#pragma once

#include <string>

#include "settings/user_files.h"

// The running executable's full path as the system names it: on Linux /proc/self/exe, whose
// bytes (not necessarily UTF-8) fromFileName turned into the wide string; on Windows
// GetModuleFileNameW, however long. Empty when it cannot be read.
std::wstring runningExecutable();

// The configuration file of the executable at `executable`: beside it when ovisto.cfg is there
// or this user can make a file in that folder (on Linux, unless that is the bin/ of an install
// under a prefix, with share/ovisto/help.txt and no help.txt beside); otherwise ovisto.cfg in
// userConfigFolder(), which is made (private) when missing.
std::wstring configFilePathFor(const std::wstring& executable);

// Names one settings file whichever path leads to it (a link to it, another way into its
// folder, on Windows another letter case): the identity of the folder it is in (device and
// inode; volume and file index), links followed, and a hash of its name. The folder's and not
// the file's own, because every save replaces the file with a new one and a file not written
// yet has none. Empty when the folder cannot be reached.
std::string settingsFileIdentity(const std::wstring& path);

// ---- the system's part (config_location_linux.cpp, config_location_windows.cpp) ----

// A folder the system shares among programs and is never the viewer's own, even for a user
// who may write it (Linux: the bin/ of an install under a prefix). Never on Windows, where an
// install has a folder of its own.
bool sharedProgramFolder(const std::wstring& folder);
