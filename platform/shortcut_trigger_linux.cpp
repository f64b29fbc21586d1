/*
 * Builds a hotkey's trigger text in two steps: the virtual key is mapped to an X keysym, and the
 * keysym to its name. Names in regular runs (letters, digits, function keys, keypad digits) are
 * computed, the others come from a table. The modifiers are then put in front in a fixed order. A
 * key without a name makes the whole result empty, whatever the modifiers.
 */
#include "platform/shortcut_trigger.h"

#include <X11/keysym.h>

#include "platform/types.h"
#include "platform/virtual_keys.h"

namespace platform {

namespace {

struct KeysymName {
    unsigned keysym;
    const char* name;
};

// The keysym names (as X spells them) of the keys that are not letters, digits, function
// keys or keypad digits; those are made from their runs below.
// clang-format off
constexpr KeysymName kNames[] = {
    {XK_KP_Multiply, "KP_Multiply"}, {XK_KP_Add, "KP_Add"}, {XK_KP_Separator, "KP_Separator"},
    {XK_KP_Subtract, "KP_Subtract"}, {XK_KP_Decimal, "KP_Decimal"}, {XK_KP_Divide, "KP_Divide"},
    {XK_BackSpace, "BackSpace"}, {XK_Tab, "Tab"}, {XK_Clear, "Clear"}, {XK_Return, "Return"},
    {XK_Pause, "Pause"}, {XK_Escape, "Escape"}, {XK_space, "space"}, {XK_Prior, "Prior"},
    {XK_Next, "Next"}, {XK_End, "End"}, {XK_Home, "Home"}, {XK_Left, "Left"}, {XK_Up, "Up"},
    {XK_Right, "Right"}, {XK_Down, "Down"}, {XK_Select, "Select"}, {XK_Execute, "Execute"},
    {XK_Print, "Print"}, {XK_Insert, "Insert"}, {XK_Delete, "Delete"}, {XK_Help, "Help"},
    {XK_Super_L, "Super_L"}, {XK_Super_R, "Super_R"}, {XK_Menu, "Menu"},
    {XK_Scroll_Lock, "Scroll_Lock"}, {XK_semicolon, "semicolon"}, {XK_equal, "equal"},
    {XK_comma, "comma"}, {XK_minus, "minus"}, {XK_period, "period"}, {XK_slash, "slash"},
    {XK_grave, "grave"}, {XK_bracketleft, "bracketleft"}, {XK_backslash, "backslash"},
    {XK_bracketright, "bracketright"}, {XK_apostrophe, "apostrophe"},
};
// clang-format on

std::string keysymName(unsigned keysym) {
    // These keysyms equal their ASCII codes, so the value is itself the character. Only lowercase
    // letters match: the keysym of a capital falls through to the empty result.
    if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return std::string(1, static_cast<char>(keysym));
    }
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        // The function keys' keysyms are consecutive and counted from 1: XK_F5 - XK_F1 + 1 is 5,
        // giving "F5". The keypad digits below start at 0 and need no such step.
        return "F" + std::to_string(keysym - XK_F1 + 1);
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return "KP_" + std::to_string(keysym - XK_KP_0);
    }
    for (const KeysymName& entry : kNames) {
        if (entry.keysym == keysym) {
            return entry.name;
        }
    }
    return {};
}

}  // namespace

std::string shortcutTrigger(unsigned modifiers, unsigned virtualKey) {
    const std::string key = keysymName(keysymFromVirtualKey(virtualKey));
    // Checked before any modifier is written, so a bare "CTRL+" is never returned.
    if (key.empty()) {
        return {};
    }
    std::string trigger;
    // Each modifier is tested by itself and in this order, so one set always gives one text:
    // control and Win with keypad 5 give "CTRL+LOGO+KP_5".
    if ((modifiers & kModControl) != 0) {
        trigger += "CTRL+";
    }
    if ((modifiers & kModShift) != 0) {
        trigger += "SHIFT+";
    }
    if ((modifiers & kModAlt) != 0) {
        trigger += "ALT+";
    }
    if ((modifiers & kModWin) != 0) {
        trigger += "LOGO+";
    }
    return trigger + key;
}

}  // namespace platform
