// The tray icon, the two menus, and what a hotkey, a tray click or a menu command does
// (the hotkeys themselves are registered in ui/hotkey_registration).
#pragma once

#include <cstdint>
#include <string>

void addTrayIcon();
// Acts on the hotkey registered under `id` (the ids of ui/hotkey_registration.h).
void onHotkey(int id);
void onTrayNotify(unsigned event);
void toggleVisibility();
void showCameraMenu();
void showTrayMenu();
void onCommand(std::int32_t command);

// ---- the system's part (commands_linux.cpp, commands_windows.cpp) ----

// "help.txt" in the folder of the executable at `executable` (the whole path taken as the
// folder when it has no separator). On Linux, where there is none but the parent folder has
// share/ovisto/help.txt (an install under a prefix, bin/ovisto), that one. Paths as
// fromFileName gives them.
std::wstring helpFilePath(const std::wstring& executable);
// Why the help file was not opened, as the message after its path says it.
std::wstring helpNotOpenedReason();
