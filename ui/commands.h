// Tray icon, global hotkeys, the two menus and the command handler.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kHotkeyToggleWindow = 1;
inline constexpr int kHotkeyAutoSwitch = 8;

void addTrayIcon();
// Registers the hotkey word (low byte virtual key, high byte Shift 1 / Control 2 / Alt 4 /
// extended 8) under `id` for the main window.
void registerHotkey(std::uint16_t word, int id);
void unregisterHotkey(int id);
// The modifier set a hotkey word registers with (Alt 1, Control 2, Shift 4, Win 8).
unsigned hotkeyModifiers(std::uint16_t word);
// The virtual-key code of a hotkey word (its low byte).
unsigned hotkeyVirtualKey(std::uint16_t word);
void onHotkey(int id);
void onTrayNotify(unsigned event);
void toggleVisibility();
void showCameraMenu();
void showTrayMenu();
void onCommand(std::int32_t command);
// "help.txt" in the folder of the executable at `executable` (the whole path taken as the
// folder when it has no slash); where there is none but the parent folder has
// share/ovisto/help.txt (an install under a prefix, bin/ovisto), that one. Paths as
// fromFileName gives them.
std::wstring helpFilePath(const std::wstring& executable);
