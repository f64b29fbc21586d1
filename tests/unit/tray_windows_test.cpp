// The notification-area icon and global hotkeys on Windows: icons by window and id, the mouse
// messages the shell sends for each click handed to the window as its callback message, the
// box that stands in for the icon's message (on a thread of its own, a newer text in place
// of the older), and the hotkeys' registration.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/hotkeys.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "support/test_window.h"

using namespace platform;

namespace {

constexpr unsigned kCallback = kTrayCallback;

std::vector<std::pair<WParam, LParam>> callbacks;

LResult ownerProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (message == kCallback) {
        callbacks.emplace_back(wParam, lParam);
        return 0;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

Window* makeOwner() {
    return makeTestWindow(L"TrayWindowsTest", ownerProc);
}

NotifyIconData iconOf(Window* window, unsigned id, unsigned flags) {
    NotifyIconData data;
    data.window = window;
    data.id = id;
    data.flags = flags;
    data.callbackMessage = kCallback;
    data.icon = 103;
    data.tip = L"Ovisto";
    return data;
}

TEST(TrayWindowsTest, IconsByWindowAndIdAndTheirClicks) {
    Window* window = makeOwner();
    const NotifyIconData icon = iconOf(window, 1, kNotifyMessage | kNotifyIcon | kNotifyTip);
    EXPECT_FALSE(notifyIconExists(window, 1));
    EXPECT_TRUE(notifyIconAdd(icon));
    EXPECT_FALSE(notifyIconAdd(icon)) << "the same window and id twice";
    EXPECT_TRUE(notifyIconExists(window, 1));
    EXPECT_FALSE(notifyIconExists(window, 2));

    struct Case {
        TrayClick click;
        std::vector<LParam> messages;
    } cases[] = {
        {TrayClick::kLeft, {kLeftButtonDown, kLeftButtonUp}},
        // A double click comes as a click and then the double click: two releases.
        {TrayClick::kDouble,
         {kLeftButtonDown, kLeftButtonUp, kLeftButtonDoubleClick, kLeftButtonUp}},
        {TrayClick::kRight, {kRightButtonDown, kRightButtonUp}},
        {TrayClick::kMiddle, {0x0207, 0x0208}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "click " << static_cast<int>(c.click));
        callbacks.clear();
        EXPECT_TRUE(simulateTrayClick(window, 1, c.click));
        std::vector<std::pair<WParam, LParam>> expected;
        for (const LParam message : c.messages) {
            expected.emplace_back(1, message);  // the program's id, not the shell's
        }
        EXPECT_EQ(callbacks, expected);
    }
    EXPECT_FALSE(simulateTrayClick(window, 2, TrayClick::kLeft));

    // Without the message flag the window hears nothing of the icon.
    const NotifyIconData silent = iconOf(window, 2, kNotifyIcon);
    EXPECT_TRUE(notifyIconAdd(silent));
    callbacks.clear();
    EXPECT_TRUE(simulateTrayClick(window, 2, TrayClick::kLeft));
    EXPECT_TRUE(callbacks.empty());

    EXPECT_TRUE(notifyIconDelete(icon));
    EXPECT_FALSE(notifyIconDelete(icon));
    EXPECT_FALSE(notifyIconExists(window, 1));
    EXPECT_TRUE(notifyIconExists(window, 2));
    EXPECT_TRUE(notifyIconDelete(silent));
    // An icon may come back under the same id.
    EXPECT_TRUE(notifyIconAdd(icon));
    EXPECT_TRUE(notifyIconDelete(icon));
}

// This process's message box of that title, and its text; null when there is none.
HWND messageBox(const std::wstring& title, std::wstring* text, int* count) {
    struct Search {
        const std::wstring& title;
        HWND found = nullptr;
        int count = 0;
    } search{title};
    EnumWindows(
        [](HWND hwnd, LPARAM out) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(out);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t name[16] = {};
            wchar_t caption[128] = {};
            GetClassNameW(hwnd, name, 16);
            GetWindowTextW(hwnd, caption, 128);
            if (pid == GetCurrentProcessId() && std::wstring(name) == L"#32770" &&
                caption == s.title && IsWindowVisible(hwnd)) {
                s.found = hwnd;
                ++s.count;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (count != nullptr) {
        *count = search.count;
    }
    if (search.found != nullptr && text != nullptr) {
        // The box's text is its one label that has some (the icon is a label too).
        text->clear();
        EnumChildWindows(
            search.found,
            [](HWND child, LPARAM out) -> BOOL {
                wchar_t name[16] = {};
                wchar_t shown[1024] = {};
                GetClassNameW(child, name, 16);
                GetWindowTextW(child, shown, 1024);
                if (lstrcmpiW(name, L"Static") == 0 && shown[0] != 0) {
                    *reinterpret_cast<std::wstring*>(out) = shown;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(text));
    }
    return search.found;
}

TEST(TrayWindowsTest, AMessageWithoutItsIconGoesInABoxThatANewerTextReplaces) {
    Window* window = makeOwner();
    const std::wstring title = L"Ovisto: проверка " + std::to_wstring(GetCurrentProcessId());
    const NotifyIconData none = iconOf(window, 9, kNotifyMessage);
    EXPECT_EQ(notifyIconMessage(none, title, L"Первый текст"), MessageWay::kBox);
    std::wstring text;
    // The UI thread goes on while the box is open: it blocks no window.
    ASSERT_TRUE(pumpUntil([&] { return messageBox(title, &text, nullptr) != nullptr; }));
    EXPECT_EQ(text, L"Первый текст");
    EXPECT_EQ(notifyIconMessage(none, title, L"Второй текст"), MessageWay::kBox);
    int count = 0;
    EXPECT_TRUE(pumpUntil(
        [&] { return messageBox(title, &text, &count) != nullptr && text == L"Второй текст"; }));
    EXPECT_EQ(count, 1) << "the newer text takes the older one's place";
    HWND box = messageBox(title, nullptr, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "above a topmost viewer";

    // A text too long for the icon's balloon goes whole into the box, icon or none.
    const NotifyIconData icon = iconOf(window, 1, kNotifyMessage | kNotifyIcon | kNotifyTip);
    ASSERT_TRUE(notifyIconAdd(icon));
    const std::wstring longText(300, L'ш');
    EXPECT_EQ(notifyIconMessage(icon, title, longText), MessageWay::kBox);
    EXPECT_TRUE(pumpUntil([&] { return messageBox(title, &text, nullptr) && text == longText; }));
    notifyIconDelete(icon);
    PostMessageW(messageBox(title, nullptr, nullptr), WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(pumpUntil([&] { return messageBox(title, nullptr, nullptr) == nullptr; }));
}

TEST(HotkeysWindowsTest, RegisteredUnderAnIdReplacedAndReleased) {
    Window* window = makeOwner();
    // Keys nothing else of a test run holds.
    constexpr unsigned kAll = kModAlt | kModControl | kModShift | kModWin;
    constexpr unsigned kF23 = 0x86;
    constexpr unsigned kF24 = 0x87;
    EXPECT_TRUE(registerHotKey(window, 1, kAll, kF23));
    EXPECT_FALSE(registerHotKey(window, 8, kAll, kF23)) << "another id holds it";
    EXPECT_FALSE(unregisterHotKey(window, 8)) << "nothing left under the refused id";
    // A new combination for the id frees the old one.
    EXPECT_TRUE(registerHotKey(window, 1, kAll, kF24));
    EXPECT_TRUE(registerHotKey(window, 8, kAll, kF23));
    EXPECT_TRUE(grabHotKey(window, 8, kAll, kF23)) << "the same combination again for its id";
    // No key: nothing is registered, and what the id had is gone.
    EXPECT_FALSE(registerHotKey(window, 8, kAll, 0));
    EXPECT_FALSE(unregisterHotKey(window, 8));
    EXPECT_TRUE(unregisterHotKey(window, 1));
    EXPECT_FALSE(unregisterHotKey(window, 1));
    EXPECT_FALSE(registerHotKey(nullptr, 1, kAll, kF23));
    EXPECT_FALSE(unregisterHotKey(nullptr, 1));
}

}  // namespace
