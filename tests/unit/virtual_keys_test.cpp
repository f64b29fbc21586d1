// Virtual-key codes against X keysyms, both ways, and the names shortcuts show.
#include <gtest/gtest.h>

#include <string>

#include "platform/virtual_keys.h"

namespace {

using platform::keysymFromVirtualKey;
using platform::virtualKeyFromKeysym;
using platform::virtualKeyName;

// Holds the lookups between codes and keysyms and the name lookup to one another. A fixed list
// gives exact values, a sweep over codes 1 to 255 checks that a mapped one comes back unchanged,
// and two more lists cover keysyms that are other forms of a key and values with no mapping.
// Several keysyms may lead to one code: 0x0071, 0x0051 and 0x06CA all give 0x51. Zero and an empty
// name stand for nothing found.
struct KeyCase {
    unsigned virtualKey;
    // For a letter this is the lower-case keysym, 0x0061 for code 0x41; the upper-case one is
    // tested only on the way back, among the aliases.
    unsigned keysym;
    const wchar_t* name;
};

// Keysym values written out as X defines them, so a slip in the table cannot hide behind
// the same macro on both sides.
constexpr KeyCase kKeys[] = {
    // letters, first, middle, last
    {0x41, 0x0061, L"A"},
    {0x51, 0x0071, L"Q"},
    {0x52, 0x0072, L"R"},
    {0x5A, 0x007A, L"Z"},
    // digits
    {0x30, 0x0030, L"0"},
    {0x31, 0x0031, L"1"},
    {0x39, 0x0039, L"9"},
    // function keys
    {0x70, 0xFFBE, L"F1"},
    {0x74, 0xFFC2, L"F5"},
    {0x7B, 0xFFC9, L"F12"},
    {0x87, 0xFFD5, L"F24"},
    // navigation and editing
    {0x08, 0xFF08, L"Backspace"},
    {0x09, 0xFF09, L"Tab"},
    {0x0D, 0xFF0D, L"Enter"},
    {0x13, 0xFF13, L"Pause"},
    {0x1B, 0xFF1B, L"Esc"},
    {0x20, 0x0020, L"Space"},
    {0x21, 0xFF55, L"Page Up"},
    {0x22, 0xFF56, L"Page Down"},
    {0x23, 0xFF57, L"End"},
    {0x24, 0xFF50, L"Home"},
    {0x25, 0xFF51, L"Left"},
    {0x26, 0xFF52, L"Up"},
    {0x27, 0xFF53, L"Right"},
    {0x28, 0xFF54, L"Down"},
    {0x2C, 0xFF61, L"Print Screen"},
    {0x2D, 0xFF63, L"Insert"},
    {0x2E, 0xFFFF, L"Delete"},
    // numeric keypad
    {0x60, 0xFFB0, L"Num 0"},
    {0x61, 0xFFB1, L"Num 1"},
    {0x69, 0xFFB9, L"Num 9"},
    {0x6A, 0xFFAA, L"Num *"},
    {0x6B, 0xFFAB, L"Num +"},
    {0x6D, 0xFFAD, L"Num -"},
    {0x6E, 0xFFAE, L"Num ."},
    {0x6F, 0xFFAF, L"Num /"},
    // US punctuation
    {0xBA, 0x003B, L";"},
    {0xBB, 0x003D, L"="},
    {0xBC, 0x002C, L","},
    {0xBD, 0x002D, L"-"},
    {0xBE, 0x002E, L"."},
    {0xBF, 0x002F, L"/"},
    {0xC0, 0x0060, L"`"},
    {0xDB, 0x005B, L"["},
    {0xDC, 0x005C, L"\\"},
    {0xDD, 0x005D, L"]"},
    {0xDE, 0x0027, L"'"},
};

TEST(VirtualKeysTest, EachKeyMapsToItsKeysymBackAndHasItsName) {
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(testing::Message() << "virtual key 0x" << std::hex << c.virtualKey);
        EXPECT_EQ(keysymFromVirtualKey(c.virtualKey), c.keysym);
        EXPECT_EQ(virtualKeyFromKeysym(c.keysym), c.virtualKey);
        EXPECT_EQ(virtualKeyName(c.virtualKey), c.name);
    }
}

TEST(VirtualKeysTest, EveryCodeOfTheTableRoundTrips) {
    // Whatever the table holds, a code that has a keysym comes back as itself, so no two
    // codes share a keysym.
    int mapped = 0;
    for (unsigned vk = 1; vk < 0x100; ++vk) {
        const unsigned keysym = keysymFromVirtualKey(vk);
        // An unmapped code must have no name either, and it stays out of the count checked after
        // the loop.
        if (keysym == 0) {
            EXPECT_EQ(virtualKeyName(vk), L"") << "code 0x" << std::hex << vk;
            continue;
        }
        ++mapped;
        // If two codes shared a keysym, the lookup back could return only one of them, and the
        // other would fail here.
        EXPECT_EQ(virtualKeyFromKeysym(keysym), vk) << "code 0x" << std::hex << vk;
        EXPECT_NE(virtualKeyName(vk), L"") << "code 0x" << std::hex << vk;
    }
    // The sum is 87. Without this floor an empty table would pass, since each code would take the
    // branch for unmapped ones.
    EXPECT_GE(mapped, 26 + 10 + 24 + 16 + 11);
}

// These go from keysym to code only, because the other direction gives one plain form: code 0x31
// gives 0x0031, although 0x0021 leads to 0x31 as well.
TEST(VirtualKeysTest, OtherFormsOfAKeyCaptureAsThatKey) {
    struct Alias {
        unsigned keysym;
        unsigned virtualKey;
        const char* what;
    } aliases[] = {
        {0x0051, 0x51, "Q with Shift"},
        {0x0041, 0x41, "A with Shift"},
        {0x0021, 0x31, "exclam (Shift+1)"},
        {0x0029, 0x30, "parenright (Shift+0)"},
        {0x003A, 0xBA, "colon (Shift+;)"},
        {0x007E, 0xC0, "asciitilde (Shift+`)"},
        {0x0022, 0xDE, "quotedbl (Shift+')"},
        {0xFE20, 0x09, "ISO_Left_Tab (Shift+Tab)"},
        {0xFF9C, 0x23, "KP_End (keypad 1 with NumLock off)"},
        {0xFF95, 0x24, "KP_Home"},
        {0xFF9F, 0x2E, "KP_Delete"},
        {0xFF8D, 0x0D, "KP_Enter"},
        {0x06CA, 0x51, "Cyrillic_shorti (the Q key)"},
        {0x06EA, 0x51, "Cyrillic_SHORTI"},
        {0x06CB, 0x52, "Cyrillic_ka (the R key)"},
        {0x06EB, 0x52, "Cyrillic_KA"},
        {0x06D1, 0x5A, "Cyrillic_ya (the Z key)"},
        {0x06A3, 0xC0, "Cyrillic_io"},
        {0x06B3, 0xC0, "Cyrillic_IO"},
        {0x06C2, 0xBC, "Cyrillic_be (the comma key)"},
    };
    for (const Alias& a : aliases) {
        EXPECT_EQ(virtualKeyFromKeysym(a.keysym), a.virtualKey) << a.what;
    }
}

TEST(VirtualKeysTest, KeysOutsideTheTableHaveNothing) {
    // 0, bare modifiers (Shift_L, Control_L, Alt_L, Num_Lock, Caps_Lock) and an unmapped symbol.
    for (unsigned keysym : {0x0u, 0xFFE1u, 0xFFE3u, 0xFFE9u, 0xFF7Fu, 0xFFE5u, 0x20ACu}) {
        EXPECT_EQ(virtualKeyFromKeysym(keysym), 0u) << "keysym 0x" << std::hex << keysym;
    }
    // 0x151 is 0x51 with a bit set above the low byte: a lookup that kept only eight bits would
    // take it for Q.
    for (unsigned vk : {0x00u, 0x10u, 0x11u, 0x12u, 0x90u, 0xFFu, 0x151u}) {
        EXPECT_EQ(keysymFromVirtualKey(vk), 0u) << "code 0x" << std::hex << vk;
        EXPECT_EQ(virtualKeyName(vk), L"") << "code 0x" << std::hex << vk;
    }
}

}  // namespace
