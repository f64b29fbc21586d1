// The main window's global hotkeys: their ids and the registration of a hotkey word.
#pragma once

#include <cstdint>

// Ids the main window receives its hotkeys under.
inline constexpr int kHotkeyToggleWindow = 1;
inline constexpr int kHotkeyAutoSwitch = 8;

// Registers the hotkey word (low byte virtual key, high byte Shift 1 / Control 2 / Alt 4 /
// extended 8) under `id` for the main window.
void registerHotkey(std::uint16_t word, int id);
void unregisterHotkey(int id);
// The modifier set a hotkey word registers with (Alt 1, Control 2, Shift 4, Win 8).
unsigned hotkeyModifiers(std::uint16_t word);
// The virtual-key code of a hotkey word (its low byte).
unsigned hotkeyVirtualKey(std::uint16_t word);
