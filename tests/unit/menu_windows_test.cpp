// Popup menus on Windows: the tray menu read from the executable's menu resource; a menu the
// program builds shown as a system popup menu (its texts, marks and greying, an ampersand
// shown as itself, a name too wide cut in the middle with the whole of it as the tip), and the
// chosen item reaching the owner as a queued command with its whole id.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/menu.h"
#include "platform/text_cut.h"
#include "platform/window.h"
#include "platform/window_testing.h"
#include "res/tray_menu.h"
#include "support/test_window.h"

using namespace platform;

namespace {

std::vector<WParam> commands;

LResult ownerProc(Window* window, unsigned message, WParam wParam, LParam lParam) {
    if (message == kCommand) {
        commands.push_back(wParam);
        return 0;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

Window* makeOwner() {
    Window* window = makeTestWindow(L"MenuWindowsTest", ownerProc);
    showWindow(window, true);
    return window;
}

TEST(MenuWindowsTest, TheTrayMenuIsReadFromItsResource) {
    for (const wchar_t* name : {L"TrayMenu", L"TRAYMENU", L"traymenu"}) {
        SCOPED_TRACE(testing::Message() << "name " << std::string(name, name + wcslen(name)));
        Menu* loaded = loadMenu(nullptr, name);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->items.size(), 1u);
        EXPECT_EQ(loaded->items[0].text, L"Tray");
        Menu* popup = subMenu(loaded, 0);
        ASSERT_NE(popup, nullptr);
        // The rows of the table the Linux layer builds its menu from, one level down.
        std::vector<MenuItem> expected;
        for (std::size_t i = 1; i < trayMenuResource.rowCount; ++i) {
            const MenuResourceRow& row = trayMenuResource.rows[i];
            MenuItem item;
            item.id = row.id;
            item.text = row.text;
            item.separator = row.kind == MenuResourceRow::kSeparator;
            expected.push_back(item);
        }
        ASSERT_EQ(popup->items.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const MenuItem& got = popup->items[i];
            EXPECT_EQ(got.id, expected[i].id) << i;
            EXPECT_EQ(got.text, expected[i].text) << i;
            EXPECT_EQ(got.separator, expected[i].separator) << i;
            EXPECT_FALSE(got.radio || got.checked || got.grayed || got.popup != nullptr) << i;
        }
        EXPECT_EQ(subMenu(loaded, 1), nullptr);
        EXPECT_EQ(subMenu(loaded, -1), nullptr);
        EXPECT_EQ(subMenu(popup, 0), nullptr) << "an item that opens nothing";
        destroyMenu(loaded);
    }
    EXPECT_EQ(loadMenu(nullptr, L"NoSuchMenu"), nullptr);
}

// The system popup menu shown by the UI thread, once it is on the screen.
HWND shownPopup(DWORD uiThread) {
    HWND found = nullptr;
    EnumThreadWindows(
        uiThread,
        [](HWND hwnd, LPARAM out) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(hwnd, name, 16);
            if (std::wstring(name) == L"#32768" && IsWindowVisible(hwnd)) {
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The text of the tip the UI thread shows, empty when none is shown.
std::wstring shownTip(DWORD uiThread) {
    HWND tip = nullptr;
    EnumThreadWindows(
        uiThread,
        [](HWND hwnd, LPARAM out) -> BOOL {
            wchar_t name[32] = {};
            GetClassNameW(hwnd, name, 32);
            if (lstrcmpiW(name, TOOLTIPS_CLASSW) == 0 && IsWindowVisible(hwnd)) {
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tip));
    if (tip == nullptr) {
        return {};
    }
    std::wstring text(4096, L'\0');
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    if (!SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool))) {
        return {};
    }
    tool.lpszText = text.data();
    SendMessageW(tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    text.resize(wcslen(text.c_str()));
    return text;
}

// Waits, off the UI thread, for `done`; false when it never held.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::wstring withoutSpacesAndLineEnds(std::wstring text) {
    std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n'; });
    return text;
}

TEST(MenuWindowsTest, ABuiltMenuIsShownAsBuiltAndItsChoiceReachesTheOwnerWhole) {
    Window* owner = makeOwner();
    const std::wstring wide = L"Камера у главного входа " + std::wstring(400, L'ж') + L" конец";
    Menu* menu = createPopupMenu();
    struct Row {
        unsigned id;
        std::wstring text;
        bool separator, radio, checked, grayed;
    };
    const std::vector<Row> rows = {
        {10, L"Камера A&B", false, true, false, false},
        {11, L"Камера B", false, true, true, false},
        {5, L"", true, false, false, false},
        {1, L"Настройки", false, false, false, true},
        {70000, L"Камера с большим номером", false, false, false, false},
        {12, wide, false, true, false, false},
    };
    for (const Row& r : rows) {
        MenuItem item;
        item.id = r.id;
        item.text = r.text;
        item.separator = r.separator;
        item.radio = r.radio;
        item.checked = r.checked;
        item.grayed = r.grayed;
        ASSERT_TRUE(insertMenuItem(menu, item));
    }
    const DWORD uiThread = GetCurrentThreadId();
    struct Step {
        std::vector<UINT> keys;
        WParam chosen;  // 0: nothing
    };
    // End goes to the last item (the wide one), Up from there to the large id; Esc chooses
    // nothing.
    const Step steps[] = {{{VK_END, VK_UP, VK_RETURN}, 70000}, {{VK_ESCAPE}, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "chosen " << step.chosen);
        commands.clear();
        std::atomic<bool> checked{false};
        HWND popup = nullptr;
        // What the user sees, then the keys; a check that fails still closes the menu.
        auto look = [&] {
            ASSERT_TRUE(waitFor([&] { return (popup = shownPopup(uiThread)) != nullptr; }));
            auto* shown = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
            ASSERT_NE(shown, nullptr);
            ASSERT_EQ(GetMenuItemCount(shown), static_cast<int>(rows.size()));
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "item " << i);
                wchar_t text[1024] = {};
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
                info.dwTypeData = text;
                info.cch = 1024;
                ASSERT_TRUE(GetMenuItemInfoW(shown, static_cast<UINT>(i), TRUE, &info));
                EXPECT_EQ(info.wID, rows[i].id) << "the whole id, above 16 bits too";
                EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, rows[i].separator);
                EXPECT_EQ((info.fType & MFT_RADIOCHECK) != 0, rows[i].radio);
                EXPECT_EQ((info.fState & MFS_CHECKED) != 0, rows[i].checked);
                if (!rows[i].separator) {
                    EXPECT_EQ((info.fState & MFS_GRAYED) != 0, rows[i].grayed);
                }
                const std::wstring got = text;
                if (rows[i].text == wide) {
                    // Cut in the middle: the start and the end kept, the mark between.
                    const std::size_t mark = got.find(kCutMark);
                    ASSERT_NE(mark, std::wstring::npos) << "not cut";
                    EXPECT_LT(got.size(), wide.size());
                    EXPECT_EQ(wide.compare(0, mark, got, 0, mark), 0);
                    const std::wstring tail = got.substr(mark + 1);
                    EXPECT_EQ(wide.compare(wide.size() - tail.size(), tail.size(), tail), 0);
                } else if (!rows[i].separator) {
                    // An ampersand is doubled, so that it is shown and underlines nothing.
                    std::wstring literal;
                    for (const wchar_t c : rows[i].text) {
                        literal += c == L'&' ? L"&&" : std::wstring(1, c);
                    }
                    EXPECT_EQ(got, literal);
                }
            }
            for (const UINT key : step.keys) {
                if (key == VK_UP) {
                    // The wide item is highlighted: its whole name is its tip.
                    EXPECT_TRUE(waitFor([&] {
                        return withoutSpacesAndLineEnds(shownTip(uiThread)) ==
                               withoutSpacesAndLineEnds(wide);
                    })) << "no tip with the whole name";
                }
                PostMessageW(popup, WM_KEYDOWN, key, 1);
                PostMessageW(popup, WM_KEYUP, key, 0xC0000001);
            }
            checked = true;
        };
        std::thread user([&] {
            look();
            if (!checked && popup != nullptr) {
                PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 1);
            }
        });
        EXPECT_TRUE(trackPopupMenu(menu, {200, 150}, owner));
        user.join();
        EXPECT_TRUE(checked);
        EXPECT_TRUE(commands.empty()) << "the command is queued, it comes after the menu closed";
        processEvents();
        EXPECT_EQ(commands,
                  step.chosen != 0 ? std::vector<WParam>{step.chosen} : std::vector<WParam>{});
        EXPECT_TRUE(shownTip(uiThread).empty()) << "the tip went with the menu";
    }
    destroyMenu(menu);
    EXPECT_FALSE(trackPopupMenu(nullptr, {0, 0}, owner));
}

TEST(MenuWindowsTest, TheTestHookStandsInForTheMenu) {
    Window* owner = makeOwner();
    Menu* menu = createPopupMenu();
    MenuItem item;
    item.id = 123456;
    item.text = L"Камера";
    insertMenuItem(menu, item);
    std::size_t seen = 0;
    setMenuTrackHook([&](const Menu& m) {
        seen = m.items.size();
        return 123456;
    });
    commands.clear();
    EXPECT_TRUE(trackPopupMenu(menu, {10, 10}, owner));
    setMenuTrackHook({});
    EXPECT_EQ(seen, 1u);
    processEvents();
    EXPECT_EQ(commands, std::vector<WParam>{123456});
    destroyMenu(menu);
}

}  // namespace
