// Windows has no desktop portal: the system's hotkeys hold every combination
// (hotkeys_windows.cpp), so the portal is never in use and nothing is described to it.
#include "platform/portal_shortcuts.h"

namespace platform {

void setDiagnosticLog(DiagnosticLog /*log*/) {
    // Nothing of the desktop's is reported here.
}

void describeHotKey(int /*id*/, const std::string& /*shortcutId*/,
                    const std::wstring& /*description*/) {}

namespace portal {

bool inUse(const XGrabs& /*grabs*/) {
    return false;
}

bool bind(Window* /*window*/, int /*id*/, unsigned /*modifiers*/, unsigned /*virtualKey*/) {
    return false;
}

bool release(Window* /*window*/, int /*id*/) {
    return false;
}

}  // namespace portal

}  // namespace platform
