// The dialogs on Windows, as the dialog manager makes them from the executable's dialog
// resources: each dialog against its table in pixels of its font, its tab order and first
// focus; what the procedure is sent for Esc, Enter and the close box, and that only endDialog
// ends the dialog (its controls readable until the handler returns); the controls' values, the
// hotkey field's rule and the slider.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "res/dialog_101.h"

using namespace platform;

namespace {

HWND handleOf(Dialog* dialog) {
    return reinterpret_cast<HWND>(dialog);
}
HWND handleOf(Control* control) {
    return reinterpret_cast<HWND>(control);
}

// What the procedure was sent, a click or a key as the command's whole parameter.
struct Sent {
    unsigned message;
    WParam wParam;
    bool operator==(const Sent&) const = default;
};

// The dialog's procedure for a test: `onInit` when it opens, `onMessage` for every other
// message it is sent; what it is sent is kept (commands only when they are clicks).
struct Script {
    std::function<void(Dialog*)> onInit;
    std::function<void(Dialog*, unsigned, WParam)> onMessage;
    std::vector<Sent> sent;
};
Script* script = nullptr;

LResult scriptProc(Dialog* dialog, unsigned message, WParam wParam, LParam) {
    if (message == kInitDialog) {
        if (script->onInit) {
            script->onInit(dialog);
        }
        return 1;
    }
    if (message != kCommand || highWord(wParam) == 0) {
        script->sent.push_back({message, wParam});
    }
    if (script->onMessage) {
        script->onMessage(dialog, message, wParam);
    }
    return 0;
}

// Runs dialog `id` with the script; `shown` runs once the dialog is on the screen.
std::intptr_t runDialog(int id, Script& s, std::function<void(Dialog*)> shown) {
    script = &s;
    setDialogShownHook(std::move(shown));
    const std::intptr_t result = dialogBox(nullptr, id, nullptr, scriptProc);
    setDialogShownHook({});
    script = nullptr;
    return result;
}

// A key pressed on the control with the focus, as the keyboard would deliver it.
void postKey(Dialog* dialog, UINT key) {
    Control* focus = focusedControl(dialog);
    PostMessageW(focus != nullptr ? handleOf(focus) : handleOf(dialog), WM_KEYDOWN, key, 1);
}

// A desktop of this test process's own, for its UI thread: the foreground and the keyboard
// focus are then not shared with the suites that run beside it. Before the thread has a window.
void useOwnDesktop() {
    static const bool done = [] {
        const std::wstring name = L"OvistoTest-" + std::to_wstring(GetCurrentProcessId());
        HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        return desktop != nullptr && SetThreadDesktop(desktop);
    }();
    EXPECT_TRUE(done);
}

TEST(DialogWindowsTest, EachDialogIsItsTable) {
    useOwnDesktop();
    for (const DialogTemplate* table : programDialogTemplates()) {
        SCOPED_TRACE(testing::Message() << "dialog " << table->id);
        Script s;
        bool looked = false;
        const std::intptr_t result = runDialog(table->id, s, [&](Dialog* dialog) {
            looked = true;
            HWND hwnd = handleOf(dialog);
            const DialogBaseUnits units = dialogBaseUnits(table->fontPointSize);
            RECT client{};
            GetClientRect(hwnd, &client);
            const Rect size = dialogUnitsToPixels(units, 0, 0, table->width, table->height);
            EXPECT_EQ(client.right, size.width());
            EXPECT_EQ(client.bottom, size.height());
            wchar_t caption[64] = {};
            GetWindowTextW(hwnd, caption, 64);
            EXPECT_EQ(std::wstring(caption), table->caption);
            EXPECT_EQ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, table->topmost);
            // Centred on the work area of its screen.
            RECT outer{};
            GetWindowRect(hwnd, &outer);
            MONITORINFO screen{};
            screen.cbSize = sizeof screen;
            GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &screen);
            EXPECT_LE(
                std::abs((outer.left + outer.right) - (screen.rcWork.left + screen.rcWork.right)),
                2);
            EXPECT_LE(
                std::abs((outer.top + outer.bottom) - (screen.rcWork.top + screen.rcWork.bottom)),
                2);

            const std::vector<ControlInfo> controls = dialogControls(dialog);
            ASSERT_EQ(controls.size(), table->itemCount);
            std::vector<int> tabStops;
            for (std::size_t i = 0; i < table->itemCount; ++i) {
                const DialogItemTemplate& row = table->items[i];
                const ControlInfo& c = controls[i];
                SCOPED_TRACE(testing::Message() << "row " << i + 1);
                EXPECT_EQ(c.id, row.id);
                EXPECT_EQ(c.kind, row.kind);
                EXPECT_EQ(c.text, row.text);
                EXPECT_EQ(c.geometry,
                          dialogUnitsToPixels(units, row.x, row.y, row.width, row.height));
                EXPECT_EQ(c.tabStop, (row.style & kStyleTabStop) != 0);
                EXPECT_EQ(c.border, (row.style & kStyleBorder) != 0);
                EXPECT_EQ(c.masked, (row.style & kStylePassword) != 0);
                EXPECT_EQ(c.digitsOnly, (row.style & kStyleNumber) != 0);
                EXPECT_EQ(c.defaultButton, (row.style & kStyleDefault) != 0);
                EXPECT_TRUE(c.visible);
                EXPECT_EQ(controlKind(c.control), row.kind);
                EXPECT_EQ(controlId(c.control), row.id);
                if (row.id != kNoControlId) {
                    EXPECT_EQ(getDlgItem(dialog, row.id), c.control);
                }
                if (row.style & kStyleTabStop) {
                    tabStops.push_back(row.id);
                }
            }
            std::vector<int> order;
            for (Control* c : dialogTabOrder(dialog)) {
                order.push_back(controlId(c));
            }
            EXPECT_EQ(order, tabStops) << "Tab goes in the table's order";
            ASSERT_FALSE(tabStops.empty());
            EXPECT_EQ(controlId(focusedControl(dialog)), tabStops.front());
            EXPECT_EQ(getDlgItem(dialog, kNoControlId), nullptr);
            EXPECT_EQ(getDlgItem(dialog, 4242), nullptr);
            endDialog(dialog, 7);
        });
        EXPECT_TRUE(looked);
        EXPECT_EQ(result, 7);
    }
    Script s;
    EXPECT_EQ(runDialog(999, s, [](Dialog* d) { endDialog(d, 0); }), -1) << "no such resource";
}

TEST(DialogWindowsTest, OnlyEndDialogEndsItAndTheControlsStayReadableUntilTheHandlerReturns) {
    useOwnDesktop();
    Script s;
    std::wstring readAfterEnd;
    s.onInit = [](Dialog* dialog) { setWindowText(getDlgItem(dialog, kIdHost), L"camera.local"); };
    s.onMessage = [&](Dialog* dialog, unsigned message, WParam wParam) {
        if (message == kCommand && wParam == static_cast<WParam>(kIdApply)) {
            endDialog(dialog, kIdApply);
            readAfterEnd = getWindowText(getDlgItem(dialog, kIdHost));
        }
    };
    // Esc, the close box twice (the dialog stays: the procedure does not end it), then Enter.
    const std::intptr_t result = runDialog(kSettingsDialogId, s, [](Dialog* dialog) {
        postKey(dialog, VK_ESCAPE);
        PostMessageW(handleOf(dialog), WM_CLOSE, 0, 0);
        PostMessageW(handleOf(dialog), WM_CLOSE, 0, 0);
        postKey(dialog, VK_RETURN);
    });
    EXPECT_EQ(result, kIdApply);
    const std::vector<Sent> expected = {
        {kCommand, 2}, {kClose, 0}, {kClose, 0}, {kCommand, static_cast<WParam>(kIdApply)}};
    EXPECT_EQ(s.sent, expected);
    EXPECT_EQ(readAfterEnd, L"camera.local");
}

TEST(DialogWindowsTest, ControlsHoldWhatTheyAreGivenAndTheHotkeyFieldItsRule) {
    useOwnDesktop();
    Script s;
    Control* slider = nullptr;
    s.onInit = [&](Dialog* dialog) {
        slider = createSlider(dialog, kSliderX, kSliderY, kSliderWidth, kSliderHeight);
        setDialogIcon(dialog, 102);
    };
    int moves = 0;
    std::int32_t movedTo = -1;
    s.onMessage = [&](Dialog*, unsigned message, WParam) {
        if (message == kHScroll) {
            ++moves;
            movedTo = getSliderPos(slider);
        }
    };
    runDialog(kSettingsDialogId, s, [&](Dialog* dialog) {
        Control* host = getDlgItem(dialog, kIdHost);
        setWindowText(host, std::wstring(2000, L'я'));
        EXPECT_EQ(getWindowText(host), std::wstring(kMaxControlTextRead, L'я'));
        setWindowText(host, L"Камера у входа");
        EXPECT_EQ(getWindowText(host), L"Камера у входа");

        Control* box = getDlgItem(dialog, kIdProxyIE);
        EXPECT_FALSE(getCheck(box)) << "starts unchecked";
        setCheck(box, true);
        EXPECT_TRUE(getCheck(box));
        // A click toggles it by itself.
        SendMessageW(handleOf(box), BM_CLICK, 0, 0);
        EXPECT_FALSE(getCheck(box));

        Control* hotkey = getDlgItem(dialog, kIdHotkey);
        setHotkey(hotkey, 0x0652);
        EXPECT_EQ(getHotkey(hotkey), 0x0652);
        setHotkeyRules(hotkey, kHotkeyCombNone | kHotkeyCombS, kHotkeyFlagAlt);
        struct Case {
            bool shift;
            bool control;
            std::uint16_t word;
        } cases[] = {
            {false, false, 0x0451},  // Q alone: Alt+Q
            {true, false, 0x0551},   // Shift+Q: Alt+Shift+Q
            {false, true, 0x0251},   // Ctrl+Q stays
        };
        for (const Case& c : cases) {
            // The modifiers held as the system tells them (key state) and as the field sees
            // them come (their own key messages).
            BYTE keys[256] = {};
            keys[VK_SHIFT] = c.shift ? 0x80 : 0;
            keys[VK_CONTROL] = c.control ? 0x80 : 0;
            SetKeyboardState(keys);
            HWND field = handleOf(hotkey);
            if (c.shift) {
                SendMessageW(field, WM_KEYDOWN, VK_SHIFT, 1);
            }
            if (c.control) {
                SendMessageW(field, WM_KEYDOWN, VK_CONTROL, 1);
            }
            // The key's message and then its character, as the message loop translates it.
            const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW('Q', MAPVK_VK_TO_VSC)) << 16;
            SendMessageW(field, WM_KEYDOWN, 'Q', scan | 1);
            if (!c.control) {
                SendMessageW(field, WM_CHAR, c.shift ? 'Q' : 'q', scan | 1);
            }
            EXPECT_EQ(getHotkey(hotkey), c.word) << "shift " << c.shift << " control " << c.control;
            SendMessageW(field, WM_KEYUP, 'Q', scan | 0xC0000001);
            SetKeyboardState(std::array<BYTE, 256>{}.data());
            if (c.shift) {
                SendMessageW(field, WM_KEYUP, VK_SHIFT, 0xC0000001);
            }
            if (c.control) {
                SendMessageW(field, WM_KEYUP, VK_CONTROL, 0xC0000001);
            }
            EXPECT_EQ(getHotkey(hotkey), c.word) << "kept once the keys are up";
        }

        ASSERT_NE(slider, nullptr);
        const ControlInfo info = dialogControls(dialog).back();
        EXPECT_EQ(info.control, slider);
        EXPECT_EQ(info.kind, ControlKind::kSlider);
        EXPECT_EQ(info.id, kNoControlId);
        EXPECT_FALSE(info.tabStop);
        EXPECT_TRUE(info.visible);
        EXPECT_EQ(info.geometry,
                  (Rect{kSliderX, kSliderY, kSliderX + kSliderWidth, kSliderY + kSliderHeight}));
        for (const auto& [given, held] : {std::pair{150, 100}, {-5, 0}, {42, 42}}) {
            setSliderPos(slider, given);
            EXPECT_EQ(getSliderPos(slider), held) << given;
        }
        EXPECT_EQ(moves, 0) << "the program's own positions are no moves of the user";
        SendMessageW(handleOf(slider), WM_KEYDOWN, VK_RIGHT, 1);
        EXPECT_GE(moves, 1);
        EXPECT_EQ(movedTo, 43);

        EXPECT_NE(SendMessageW(handleOf(dialog), WM_GETICON, ICON_BIG, 0), 0);
        endDialog(dialog, 0);
    });
}

}  // namespace
