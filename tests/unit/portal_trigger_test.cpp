// What a Wayland desktop's portal is asked for: the trigger a hotkey word names, and whether
// the program already runs in a systemd unit of its own desktop entry.
#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <string>

#include "platform/app_scope.h"
#include "platform/shortcut_trigger.h"
#include "platform/virtual_keys.h"
#include "ui/hotkey_registration.h"

namespace {

std::string triggerOf(std::uint16_t word) {
    return platform::shortcutTrigger(hotkeyModifiers(word), hotkeyVirtualKey(word));
}

TEST(PortalTriggerTest, HotkeyWordsBecomeTriggersWithTheKeysymNameLast) {
    struct Case {
        std::uint16_t word;
        const char* trigger;
    } cases[] = {
        {0x0251, "CTRL+q"},  // the two defaults
        {0x0252, "CTRL+r"},
        {0x0574, "SHIFT+ALT+F5"},  // Shift and Alt trade bits in the word, not in the trigger
        {0x0931, "SHIFT+LOGO+1"},  // the extended flag is the Win key
        {0x0F7B, "CTRL+SHIFT+ALT+LOGO+F12"},
        {0xF151, "SHIFT+q"},  // bits 12-15 carry nothing
        {0x0451, "ALT+q"},
        {0x0051, "q"},
        {0x0220, "CTRL+space"},
        {0x0221, "CTRL+Prior"},
        {0x020D, "CTRL+Return"},
        {0x0260, "CTRL+KP_0"},
        {0x026B, "CTRL+KP_Add"},
        {0x02BA, "CTRL+semicolon"},
        {0x02DE, "CTRL+apostrophe"},
        {0x0287, "CTRL+F24"},
        // Words whose code names no key bind nothing.
        {0x0200, ""},
        {0x02FF, ""},
        {0x0000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        EXPECT_EQ(triggerOf(c.word), c.trigger);
    }
}

TEST(PortalTriggerTest, EveryKeyTheGrabsKnowHasATriggerName) {
    // A key added to the virtual-key table without a keysym name would bind nothing on a
    // Wayland desktop while working on X11.
    for (unsigned vk = 1; vk < 256; ++vk) {
        if (platform::keysymFromVirtualKey(vk) != 0) {
            EXPECT_FALSE(platform::shortcutTrigger(0, vk).empty())
                << "virtual key 0x" << std::hex << vk;
        }
    }
}

TEST(PortalTriggerTest, UnitOfTheDesktopEntryIsRecognised) {
    struct Case {
        const char* line;
        bool ours;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-io.github.ovisto.Ovisto-4711.scope",
         true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-io.github.ovisto.Ovisto-4711.scope",
         true},  // a launcher's name before the id
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-io.github.ovisto.Ovisto@a1b2.service",
         true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-io.github.ovisto.Ovisto.service",
         true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-io.github.ovisto.Ovistox-1.scope",
         false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-9.scope",
         false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-12.scope", false},
        {"0::/user.slice/user-1000.slice/session-2.scope", false},
        {"0::/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::unitBelongsTo(QString::fromUtf8(c.line),
                                          QStringLiteral("io.github.ovisto.Ovisto")),
                  c.ours)
            << c.line;
    }
}

}  // namespace
