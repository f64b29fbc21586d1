// A hotkey word: one key with its modifiers, as a hotkey field holds it and the settings
// store it. Low byte the virtual-key code, high byte the modifier flags.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Modifier flags of a hotkey word.
inline constexpr std::uint16_t kHotkeyFlagShift = 0x01;
inline constexpr std::uint16_t kHotkeyFlagControl = 0x02;
inline constexpr std::uint16_t kHotkeyFlagAlt = 0x04;
inline constexpr std::uint16_t kHotkeyFlagExtended = 0x08;
// Modifier combinations a rule can refuse.
inline constexpr unsigned kHotkeyCombNone = 0x01;  // no modifier
inline constexpr unsigned kHotkeyCombS = 0x02;     // Shift
inline constexpr unsigned kHotkeyCombC = 0x04;     // Control
inline constexpr unsigned kHotkeyCombA = 0x08;     // Alt
inline constexpr unsigned kHotkeyCombSC = 0x10;
inline constexpr unsigned kHotkeyCombSA = 0x20;
inline constexpr unsigned kHotkeyCombCA = 0x40;
inline constexpr unsigned kHotkeyCombSCA = 0x80;

// The modifier flags as they lead a shortcut's text: "Ctrl+Alt+"; empty for none.
std::wstring modifierPrefix(std::uint16_t flags);

// How a desktop user reads the shortcut: "Ctrl+Alt+Q", "Alt+Shift+F5"; empty for no key.
// The extended flag reads "Win", the modifier a hotkey word registers it as.
std::wstring hotkeyText(std::uint16_t word);

// The word after a field's rule: modifier flags in one of `invalidCombinations` (by
// Shift/Control/Alt) get `addedModifiers` added.
std::uint16_t applyHotkeyRules(std::uint16_t word, unsigned invalidCombinations,
                               unsigned addedModifiers);

}  // namespace platform
