#include "platform/virtual_keys.h"

#include <X11/keysym.h>

namespace platform {

namespace {

// A run of `count` consecutive virtual-key codes that map to consecutive keysyms; a run of
// one is a single key. The name is `name` alone, or followed by the code's own character
// (letters and digits are their upper-case characters), or by a number counted from
// `firstNumber`.
struct KeyRun {
    unsigned firstVirtualKey;
    unsigned firstKeysym;
    unsigned count;
    const wchar_t* name;
    enum NameStyle { kPlain, kCharacter, kNumbered } style = kPlain;
    unsigned firstNumber = 0;
};

// clang-format off
constexpr KeyRun kKeys[] = {
    {0x41, XK_a, 26, L"", KeyRun::kCharacter},      // A-Z, grabbed by their lower-case keysym
    {0x30, XK_0, 10, L"", KeyRun::kCharacter},      // 0-9
    {0x70, XK_F1, 24, L"F", KeyRun::kNumbered, 1},  // F1-F24
    {0x60, XK_KP_0, 10, L"Num ", KeyRun::kNumbered, 0},
    {0x6A, XK_KP_Multiply, 1, L"Num *"},
    {0x6B, XK_KP_Add, 1, L"Num +"},
    {0x6C, XK_KP_Separator, 1, L"Num ,"},
    {0x6D, XK_KP_Subtract, 1, L"Num -"},
    {0x6E, XK_KP_Decimal, 1, L"Num ."},
    {0x6F, XK_KP_Divide, 1, L"Num /"},
    {0x08, XK_BackSpace, 1, L"Backspace"},
    {0x09, XK_Tab, 1, L"Tab"},
    {0x0C, XK_Clear, 1, L"Clear"},
    {0x0D, XK_Return, 1, L"Enter"},
    {0x13, XK_Pause, 1, L"Pause"},
    {0x1B, XK_Escape, 1, L"Esc"},
    {0x20, XK_space, 1, L"Space"},
    {0x21, XK_Prior, 1, L"Page Up"},
    {0x22, XK_Next, 1, L"Page Down"},
    {0x23, XK_End, 1, L"End"},
    {0x24, XK_Home, 1, L"Home"},
    {0x25, XK_Left, 1, L"Left"},
    {0x26, XK_Up, 1, L"Up"},
    {0x27, XK_Right, 1, L"Right"},
    {0x28, XK_Down, 1, L"Down"},
    {0x29, XK_Select, 1, L"Select"},
    {0x2B, XK_Execute, 1, L"Execute"},
    {0x2C, XK_Print, 1, L"Print Screen"},
    {0x2D, XK_Insert, 1, L"Insert"},
    {0x2E, XK_Delete, 1, L"Delete"},
    {0x2F, XK_Help, 1, L"Help"},
    {0x5B, XK_Super_L, 1, L"Left Win"},
    {0x5C, XK_Super_R, 1, L"Right Win"},
    {0x5D, XK_Menu, 1, L"Menu"},
    {0x91, XK_Scroll_Lock, 1, L"Scroll Lock"},
    // The punctuation keys where a US layout has them.
    {0xBA, XK_semicolon, 1, L";"},
    {0xBB, XK_equal, 1, L"="},
    {0xBC, XK_comma, 1, L","},
    {0xBD, XK_minus, 1, L"-"},
    {0xBE, XK_period, 1, L"."},
    {0xBF, XK_slash, 1, L"/"},
    {0xC0, XK_grave, 1, L"`"},
    {0xDB, XK_bracketleft, 1, L"["},
    {0xDC, XK_backslash, 1, L"\\"},
    {0xDD, XK_bracketright, 1, L"]"},
    {0xDE, XK_apostrophe, 1, L"'"},
};

// Other keysyms a key produces (shifted, NumLock off, another layout), mapped back to the key.
struct KeysymAlias {
    unsigned keysym;
    unsigned virtualKey;
};

constexpr KeysymAlias kAliases[] = {
    // Shifted Latin letters.
    {XK_A, 0x41}, {XK_B, 0x42}, {XK_C, 0x43}, {XK_D, 0x44}, {XK_E, 0x45}, {XK_F, 0x46},
    {XK_G, 0x47}, {XK_H, 0x48}, {XK_I, 0x49}, {XK_J, 0x4A}, {XK_K, 0x4B}, {XK_L, 0x4C},
    {XK_M, 0x4D}, {XK_N, 0x4E}, {XK_O, 0x4F}, {XK_P, 0x50}, {XK_Q, 0x51}, {XK_R, 0x52},
    {XK_S, 0x53}, {XK_T, 0x54}, {XK_U, 0x55}, {XK_V, 0x56}, {XK_W, 0x57}, {XK_X, 0x58},
    {XK_Y, 0x59}, {XK_Z, 0x5A},
    // Shifted digits and punctuation of a US layout.
    {XK_parenright, 0x30}, {XK_exclam, 0x31}, {XK_at, 0x32}, {XK_numbersign, 0x33},
    {XK_dollar, 0x34}, {XK_percent, 0x35}, {XK_asciicircum, 0x36}, {XK_ampersand, 0x37},
    {XK_asterisk, 0x38}, {XK_parenleft, 0x39},
    {XK_colon, 0xBA}, {XK_plus, 0xBB}, {XK_less, 0xBC}, {XK_underscore, 0xBD},
    {XK_greater, 0xBE}, {XK_question, 0xBF}, {XK_asciitilde, 0xC0}, {XK_braceleft, 0xDB},
    {XK_bar, 0xDC}, {XK_braceright, 0xDD}, {XK_quotedbl, 0xDE},
    {XK_ISO_Left_Tab, 0x09},
    // The keypad with NumLock off.
    {XK_KP_Insert, 0x2D}, {XK_KP_End, 0x23}, {XK_KP_Down, 0x28}, {XK_KP_Next, 0x22},
    {XK_KP_Left, 0x25}, {XK_KP_Begin, 0x0C}, {XK_KP_Right, 0x27}, {XK_KP_Home, 0x24},
    {XK_KP_Up, 0x26}, {XK_KP_Prior, 0x21}, {XK_KP_Delete, 0x2E}, {XK_KP_Enter, 0x0D},
    // The Russian layout: each letter is the key it shares with the US layout.
    {XK_Cyrillic_shorti, 0x51}, {XK_Cyrillic_tse, 0x57}, {XK_Cyrillic_u, 0x45},
    {XK_Cyrillic_ka, 0x52}, {XK_Cyrillic_ie, 0x54}, {XK_Cyrillic_en, 0x59},
    {XK_Cyrillic_ghe, 0x55}, {XK_Cyrillic_sha, 0x49}, {XK_Cyrillic_shcha, 0x4F},
    {XK_Cyrillic_ze, 0x50}, {XK_Cyrillic_ha, 0xDB}, {XK_Cyrillic_hardsign, 0xDD},
    {XK_Cyrillic_ef, 0x41}, {XK_Cyrillic_yeru, 0x53}, {XK_Cyrillic_ve, 0x44},
    {XK_Cyrillic_a, 0x46}, {XK_Cyrillic_pe, 0x47}, {XK_Cyrillic_er, 0x48},
    {XK_Cyrillic_o, 0x4A}, {XK_Cyrillic_el, 0x4B}, {XK_Cyrillic_de, 0x4C},
    {XK_Cyrillic_zhe, 0xBA}, {XK_Cyrillic_e, 0xDE}, {XK_Cyrillic_ya, 0x5A},
    {XK_Cyrillic_che, 0x58}, {XK_Cyrillic_es, 0x43}, {XK_Cyrillic_em, 0x56},
    {XK_Cyrillic_i, 0x42}, {XK_Cyrillic_te, 0x4E}, {XK_Cyrillic_softsign, 0x4D},
    {XK_Cyrillic_be, 0xBC}, {XK_Cyrillic_yu, 0xBE}, {XK_Cyrillic_io, 0xC0},
};
// clang-format on

// Cyrillic capitals are their small letter's keysym + 0x20 (0x6e0-0x6ff against 0x6c0-0x6df),
// and the capital IO is 0x6b3 against 0x6a3.
unsigned smallCyrillic(unsigned keysym) {
    if (keysym >= XK_Cyrillic_YU && keysym <= XK_Cyrillic_HARDSIGN) {
        return keysym - 0x20;
    }
    if (keysym == XK_Cyrillic_IO) {
        return XK_Cyrillic_io;
    }
    return keysym;
}

}  // namespace

unsigned keysymFromVirtualKey(unsigned virtualKey) {
    for (const KeyRun& run : kKeys) {
        if (virtualKey >= run.firstVirtualKey && virtualKey < run.firstVirtualKey + run.count) {
            return run.firstKeysym + (virtualKey - run.firstVirtualKey);
        }
    }
    return 0;
}

unsigned virtualKeyFromKeysym(unsigned keysym) {
    if (keysym == 0) {
        return 0;
    }
    for (const KeyRun& run : kKeys) {
        if (keysym >= run.firstKeysym && keysym < run.firstKeysym + run.count) {
            return run.firstVirtualKey + (keysym - run.firstKeysym);
        }
    }
    const unsigned small = smallCyrillic(keysym);
    for (const KeysymAlias& alias : kAliases) {
        if (alias.keysym == small) {
            return alias.virtualKey;
        }
    }
    return 0;
}

std::wstring virtualKeyName(unsigned virtualKey) {
    for (const KeyRun& run : kKeys) {
        if (virtualKey < run.firstVirtualKey || virtualKey >= run.firstVirtualKey + run.count) {
            continue;
        }
        const unsigned offset = virtualKey - run.firstVirtualKey;
        switch (run.style) {
            case KeyRun::kPlain:
                return run.name;
            case KeyRun::kCharacter:
                return std::wstring(run.name) + static_cast<wchar_t>(virtualKey);
            case KeyRun::kNumbered:
                return std::wstring(run.name) + std::to_wstring(run.firstNumber + offset);
        }
    }
    return {};
}

}  // namespace platform
