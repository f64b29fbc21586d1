// Hotkey words as text, and the rule a hotkey field applies to what is pressed.
#include "platform/hotkey_word.h"

#include "platform/virtual_keys.h"

namespace platform {

// The order is fixed whatever order the keys were pressed in, and each part ends in "+" so a key
// name can follow directly. Bits other than the four flags are ignored.
std::wstring modifierPrefix(std::uint16_t flags) {
    std::wstring text;
    if (flags & kHotkeyFlagExtended) {
        text += L"Win+";
    }
    if (flags & kHotkeyFlagControl) {
        text += L"Ctrl+";
    }
    if (flags & kHotkeyFlagAlt) {
        text += L"Alt+";
    }
    if (flags & kHotkeyFlagShift) {
        text += L"Shift+";
    }
    return text;
}

std::wstring hotkeyText(std::uint16_t word) {
    // The key alone decides whether there is text: a word with flags but no key reads as empty.
    // 0x0651 splits into key 0x51 and flags 0x06, "Ctrl+Alt+Q".
    const unsigned key = word & 0xFF;
    if (key == 0) {
        return {};
    }
    std::wstring name = virtualKeyName(key);
    if (name.empty()) {
        // A code outside the key table (from a hand-edited file) still shows as something.
        name = L"#" + std::to_wstring(key);
    }
    return modifierPrefix(static_cast<std::uint16_t>(word >> 8)) + name;
}

std::uint16_t applyHotkeyRules(std::uint16_t word, unsigned invalidCombinations,
                               unsigned addedModifiers) {
    const unsigned flags = (word >> 8) & 0xFF;
    const bool shift = flags & kHotkeyFlagShift;
    const bool control = flags & kHotkeyFlagControl;
    const bool alt = flags & kHotkeyFlagAlt;
    // Becomes exactly one bit, so a single mask test answers whether the rule refuses it. The
    // extended flag takes no part: with that flag alone the word counts as kHotkeyCombNone.
    unsigned combination = 0;
    if (!shift && !control && !alt) {
        combination = kHotkeyCombNone;
    } else if (shift && !control && !alt) {
        combination = kHotkeyCombS;
    } else if (!shift && control && !alt) {
        combination = kHotkeyCombC;
    } else if (!shift && !control && alt) {
        combination = kHotkeyCombA;
    } else if (shift && control && !alt) {
        combination = kHotkeyCombSC;
    } else if (shift && !control && alt) {
        combination = kHotkeyCombSA;
    } else if (!shift && control && alt) {
        combination = kHotkeyCombCA;
    } else {
        combination = kHotkeyCombSCA;
    }
    if ((invalidCombinations & combination) == 0) {
        return word;
    }
    // Flags are only added, and the result is not tested again. With kHotkeyCombNone refused and
    // 0x06 added, 0x0051 becomes 0x0651.
    return static_cast<std::uint16_t>(word | ((addedModifiers & 0xFF) << 8));
}

}  // namespace platform
