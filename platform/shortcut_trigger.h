// A hotkey as the desktop portal's global shortcuts name a trigger: the modifiers in capitals,
// then the key's keysym name, joined by '+' ("CTRL+q", "SHIFT+ALT+F5", "LOGO+1").
#pragma once

#include <string>

namespace platform {

// `modifiers` is a kMod* set, `virtualKey` a virtual-key code. Empty when the code names no
// key: such a hotkey binds nothing.
std::string shortcutTrigger(unsigned modifiers, unsigned virtualKey);

}  // namespace platform
