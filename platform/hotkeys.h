// Global hotkeys: a key combination pressed anywhere on the desktop arrives at a window as
// kHotkey with the hotkey's id as wParam.
#pragma once

#include "platform/types.h"

namespace platform {

// Registers `virtualKey` with the modifier set (kModAlt | kModControl | kModShift | kModWin)
// under `id` for `window`, replacing what that id had. It works whatever NumLock and
// CapsLock are. False, with nothing left registered under the id, when the key is unknown,
// another program or another id holds the combination, or no X display is in use.
// On a Wayland session with a desktop portal that offers global shortcuts the hotkey is bound
// there instead (platform/portal_shortcuts.h); true then once it is asked for.
bool registerHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// The X key grab alone, whatever the session.
bool grabHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// Releases the hotkey; false when the id had none.
bool unregisterHotKey(Window* window, int id);

}  // namespace platform
