// Virtual-key codes (the low byte of a hotkey word) and the X keysyms they stand for.
//
// A hotkey word names its key by a virtual-key code; on X11 a key is grabbed by keysym, and a
// key captured from the keyboard arrives as a keysym. One table maps between them.
//
// Capturing a key in a widget: on the xcb platform QKeyEvent::nativeVirtualKey() is the X
// keysym of the pressed key, so
//     unsigned vk = platform::virtualKeyFromKeysym(event->nativeVirtualKey());
// gives the code to store (0: a key no hotkey can use, such as a bare modifier). Shifted and
// keypad forms (Shift+1 gives "exclam", NumLock off gives "KP_End") and the Russian layout's
// letters map to the key they sit on, as on a US layout. Where nativeVirtualKey() is 0 (the
// offscreen platform), Qt::Key values of letters and digits equal their virtual-key codes.
#pragma once

#include <string>

namespace platform {

// The keysym a virtual-key code is grabbed by (letters as their unshifted lower-case
// keysym); 0 when the code names no key of the table.
unsigned keysymFromVirtualKey(unsigned virtualKey);

// The virtual-key code of a keysym; 0 when it names no key of the table.
unsigned virtualKeyFromKeysym(unsigned keysym);

// How a shortcut shows the key: "Q", "5", "F5", "Num 1", "Home", "Page Up", ";" ...;
// empty when the code names no key of the table.
std::wstring virtualKeyName(unsigned virtualKey);

}  // namespace platform
