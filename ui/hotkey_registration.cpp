// The main window's global hotkeys: a hotkey word turned into a modifier set and a key, and
// registered for the main window.
#include "ui/hotkey_registration.h"

#include "app/ovisto_app.h"
#include "platform/hotkeys.h"
#include "platform/portal_shortcuts.h"

namespace {

// Hotkey-word modifier flags (high byte).
constexpr unsigned kWordShift = 0x01;
constexpr unsigned kWordControl = 0x02;
constexpr unsigned kWordAlt = 0x04;
constexpr unsigned kWordExtended = 0x08;

}  // namespace

unsigned hotkeyModifiers(std::uint16_t word) {
    // Bits 12-15 carry nothing; Shift and Alt trade places, the extended flag means Win.
    const unsigned flags = (word >> 8) & 0x0F;
    unsigned modifiers = 0;
    if ((flags & kWordShift) != 0) {
        modifiers |= platform::kModShift;
    }
    if ((flags & kWordControl) != 0) {
        modifiers |= platform::kModControl;
    }
    if ((flags & kWordAlt) != 0) {
        modifiers |= platform::kModAlt;
    }
    if ((flags & kWordExtended) != 0) {
        modifiers |= platform::kModWin;
    }
    return modifiers;
}

unsigned hotkeyVirtualKey(std::uint16_t word) {
    return word & 0xFF;
}

void registerHotkey(std::uint16_t word, int id) {
    // How the desktop lists the two where it binds them itself (a Wayland session's portal).
    if (id == kHotkeyToggleWindow) {
        platform::describeHotKey(id, "toggle-window", L"Показать или скрыть окно Ovisto");
    } else if (id == kHotkeyAutoSwitch) {
        platform::describeHotKey(id, "auto-switching",
                                 L"Включить или выключить автопереключение камер");
    }
    // A combination taken elsewhere is simply not active.
    platform::registerHotKey(theApp->mainWindow, id, hotkeyModifiers(word), hotkeyVirtualKey(word));
}

void unregisterHotkey(int id) {
    platform::unregisterHotKey(theApp->mainWindow, id);
}
