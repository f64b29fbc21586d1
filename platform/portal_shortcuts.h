// Global hotkeys on a Wayland desktop, bound through the desktop portal's global shortcuts.
//
// There X key grabs fire only while an X11 window has the keyboard. When the session is
// Wayland (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) and the session bus has a portal that
// offers global shortcuts, the hotkeys are bound there instead: one portal session holds all
// of them, each under a stable shortcut id, with the hotkey as its preferred trigger; an
// activation reaches the window as kHotkey, as a key grab's press does. Nothing waits for the
// portal: the calls are answered through the event loop, a change of the set is sent once the
// loop runs, and the session is made anew for every change of the set (closing it releases
// the keys on the desktop's side too).
//
// Where the portal cannot hold them the X grabs do, each change with one log line: a portal
// that refuses or offers no global shortcuts, for the run; a session the desktop closes, or a
// portal that does not answer within its time-out, is bound again once, and a second such
// failure within a minute leaves the X grabs for the run; a portal that goes away is waited
// for a few seconds, with the X grabs standing in after that until it is back.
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

// The X key grabs, which hold the hotkeys wherever the portal cannot.
struct XGrabs {
    bool (*grab)(Window* window, int id, unsigned modifiers, unsigned virtualKey);
    bool (*release)(Window* window, int id);
};

// Whether hotkeys go through here (bind and release), whichever of the portal and the X grabs
// holds them. Decided at the first call: yes on a Wayland session with a session bus; no on
// X11 sessions, without a word.
bool inUse(const XGrabs& grabs);
// The hotkey (kMod* set and virtual-key code) for `id`, replacing what the id had. False, with
// nothing bound under the id, when the code names no key, and while the X grabs hold the
// hotkeys when they refused it.
bool bind(Window* window, int id, unsigned modifiers, unsigned virtualKey);
// False when the id had nothing.
bool release(Window* window, int id);

}  // namespace portal

}  // namespace platform
