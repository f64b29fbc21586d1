// Autostart on Linux: the desktop entry "Ovisto.desktop" in the XDG autostart folder.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/autostart/Ovisto.desktop (default ~/.config/autostart).
std::string autostartEntryPath();
// The entry's content for an executable: Exec holds its full path in double quotes.
std::string autostartEntryText(const std::wstring& executable);
