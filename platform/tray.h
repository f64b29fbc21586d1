// The notification-area (tray) icon.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr unsigned kNotifyMessage = 0x1;
inline constexpr unsigned kNotifyIcon = 0x2;
inline constexpr unsigned kNotifyTip = 0x4;

struct NotifyIconData {
    Window* window = nullptr;
    unsigned id = 0;
    unsigned flags = 0;
    unsigned callbackMessage = 0;
    int icon = 0;  // icon resource number
    std::wstring tip;
};

// Shows the icon; mouse events over it reach `window` as `callbackMessage` with the mouse
// message (kLeftButtonUp, kRightButtonUp, ...) as lParam.
// Without a notification area the icon waits and appears when one does. False when an icon
// with the same window and id exists already.
bool notifyIconAdd(const NotifyIconData& data);
bool notifyIconDelete(const NotifyIconData& data);

// How notifyIconMessage told its text.
enum class MessageWay { kTray, kBox };
// Tells the user `text` under `title`, as a warning: a message of the icon's, where the icon is
// in a notification area that shows messages; otherwise a message box of its own that blocks
// no other window and stays above the viewer's (while it is open, a newer text replaces
// what it shows).
MessageWay notifyIconMessage(const NotifyIconData& data, const std::wstring& title,
                             const std::wstring& text);

// Tests: whether the icon (window, id) exists, and clicks on it as the notification area
// reports them (a double click comes as a click followed by a double click).
bool notifyIconExists(Window* window, unsigned id);
enum class TrayClick { kLeft, kDouble, kRight, kMiddle };
bool simulateTrayClick(Window* window, unsigned id, TrayClick click);

}  // namespace platform
