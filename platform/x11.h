// Private to the platform layer: what it asks of the X server itself, past Qt: the
// connection, atoms, and the window manager's close requests that Qt would drop.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace platform {

// The application's X connection; null when it runs on another platform (offscreen).
xcb_connection_t* x11Connection();

// The atom of that name, interned; XCB_ATOM_NONE when the server gives no answer.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

// Qt drops the window manager's close request (WM_DELETE_WINDOW) for a window that a modal
// dialog blocks. Once this is installed, every close request is first offered to `handler`
// with the X window it is for; when the handler returns true, Qt does not see the request.
// Does nothing off X11; installs once, later calls are ignored.
using CloseRequestHandler = bool (*)(std::uint32_t nativeWindow);
void installBlockedCloseFilter(CloseRequestHandler handler);

}  // namespace platform
