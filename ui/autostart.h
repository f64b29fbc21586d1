// Autostart with the user's session. Linux: a desktop entry in the XDG autostart folder
// (ui/autostart_linux.h); Windows: the "Ovisto" value of the user's Run key
// (ui/autostart_windows.h). Either holds this executable's full path in double quotes.
#pragma once

#include <string>

// True when the entry is there and fits 1024 bytes (on Windows: and starts this executable).
bool autostartPresent();
// Adds (true) or removes (false) the entry; failures are logged at threshold 1 as
// "RegOpenKeyEx error #" (the place of the entry cannot be opened for writing) or
// "RegSetValueEx error #" (it cannot be written or removed) and the system's error code.
void setAutostart(bool enable);

// The executable autostart starts: the running one, or the one tests give in its place.
std::wstring autostartExecutable();
// Tests give the executable's path in place of the running one; empty restores it.
void setAutostartExecutableForTesting(std::wstring path);
