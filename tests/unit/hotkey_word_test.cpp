// Hotkey words: the modifier set and the key they register.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/types.h"
#include "platform/virtual_keys.h"
#include "ui/hotkey_registration.h"

namespace {

using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModWin;

TEST(HotkeyWordTest, HighByteBecomesTheModifierSetAndLowByteTheKey) {
    struct Case {
        std::uint16_t word;
        unsigned modifiers;
        unsigned virtualKey;
        unsigned keysym;  // the X key it is grabbed by
    } cases[] = {
        {0x0251, kModControl, 0x51, 0x71},                                    // default: Ctrl+Q
        {0x0252, kModControl, 0x52, 0x72},                                    // default: Ctrl+R
        {0x0151, kModShift, 0x51, 0x71},                                      // Shift (1) becomes 4
        {0x0451, kModAlt, 0x51, 0x71},                                        // Alt (4) becomes 1
        {0x0652, kModControl | kModAlt, 0x52, 0x72},                          // 3
        {0x0931, kModShift | kModWin, 0x31, 0x31},                            // extended is Win: 12
        {0x0F74, kModShift | kModControl | kModAlt | kModWin, 0x74, 0xFFC2},  // all four, F5
        {0xF151, kModShift, 0x51, 0x71},                                      // bits 12-15 ignored
        {0x1000, 0, 0x00, 0},                                                 // nothing at all
        {0x0061, 0, 0x61, 0xFFB1},                                            // no modifier, Num 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        EXPECT_EQ(hotkeyModifiers(c.word), c.modifiers);
        EXPECT_EQ(hotkeyVirtualKey(c.word), c.virtualKey);
        EXPECT_EQ(platform::keysymFromVirtualKey(hotkeyVirtualKey(c.word)), c.keysym);
    }
}

TEST(HotkeyWordTest, ModifierSetValuesAreTheRegisteredNumbers) {
    // The numbers the registration passes on, as stored words are read back by users.
    EXPECT_EQ(hotkeyModifiers(0x0251), 2u);
    EXPECT_EQ(hotkeyModifiers(0x0652), 3u);
    EXPECT_EQ(hotkeyModifiers(0x0931), 12u);
    EXPECT_EQ(hotkeyModifiers(0xF151), 4u);
}

}  // namespace
