// Autostart with the user's session: a desktop entry in the XDG autostart folder.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/autostart/Ovisto.desktop (default ~/.config/autostart).
std::string autostartEntryPath();
// True when the entry exists and its content fits 1024 bytes.
bool autostartPresent();
// Adds (true) or removes (false) the entry; failures are logged at threshold 1.
void setAutostart(bool enable);

// The entry's content for an executable: Exec holds its full path in double quotes.
std::string autostartEntryText(const std::wstring& executable);
// Tests give the executable's path in place of the running one; empty restores it.
void setAutostartExecutableForTesting(std::wstring path);
