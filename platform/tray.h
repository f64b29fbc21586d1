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
bool notifyIconAdd(const NotifyIconData& data);
bool notifyIconDelete(const NotifyIconData& data);

}  // namespace platform
