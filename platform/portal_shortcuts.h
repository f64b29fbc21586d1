// Global hotkeys on a Wayland desktop, bound through the desktop portal's global shortcuts.
//
// There X key grabs fire only while an X11 window has the keyboard. When the session is
// Wayland (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) and the session bus has a portal that
// offers global shortcuts, the hotkeys are bound there instead: one portal session holds all
// of them, each under a stable shortcut id, with the hotkey as its preferred trigger; an
// activation reaches the window as kHotkey, as a key grab's press does. Binding is
// asynchronous: a change is sent once the event loop runs, and the session is made anew for
// every change of the set (closing it releases the keys on the desktop's side too).
// A refused or absent portal leaves the hotkeys to the X grabs, with one log line.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

// Where the platform layer reports what the desktop did: `threshold` as the program's log
// takes it (0: always written).
using DiagnosticLog = void (*)(int threshold, const char* text);
void setDiagnosticLog(DiagnosticLog log);

// How hotkey `id` is listed on the desktop: `shortcutId` stays the same from run to run (the
// desktop keeps the user's own choice of trigger under it), `description` is shown to the user.
void describeHotKey(int id, const std::string& shortcutId, const std::wstring& description);

namespace portal {

// A registration the X grabs take over when the portal refuses.
using FallBack = bool (*)(Window* window, int id, unsigned modifiers, unsigned virtualKey);

// Whether hotkeys go through the portal. Decided at the first call (X11 sessions: no, without
// a word); false again once the portal has refused.
bool inUse(FallBack fallBack);
// The hotkey (kMod* set and virtual-key code) for `id`, replacing what the id had. False, with
// nothing bound under the id, when the code names no key.
bool bind(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// False when the id had nothing.
bool release(Window* window, int id);

}  // namespace portal

}  // namespace platform
