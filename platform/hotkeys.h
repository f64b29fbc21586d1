// Global hotkeys: a key combination pressed anywhere on the desktop arrives at a window as
// kHotkey with the hotkey's id as wParam.
#pragma once

#include "platform/types.h"

namespace platform {

// Registers `virtualKey` with the modifier set (kModAlt | kModControl | kModShift | kModWin)
// under `id` for `window`, replacing what that id had. It works whatever NumLock and
// CapsLock are. False, with nothing left registered under the id, when the key is unknown,
// another program or another id holds the combination, or no X display is in use.
// On a Wayland session the desktop portal's global shortcuts hold it instead wherever they
// can, the X grab where they cannot (platform/portal_shortcuts.h); true then once the portal
// is asked for it.
bool registerHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// The X key grab alone, whatever the session.
bool grabHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// Releases the hotkey; false when the id had none.
bool unregisterHotKey(Window* window, int id);

}  // namespace platform
