// The small vocabulary the viewer is written against: handles, rectangles and the
// message numbers of its window procedure.
#pragma once

#include <cstdint>

namespace platform {

class Window;   // a top-level window (the main window)
class Dialog;   // a modal dialog built from a dialog table
class Control;  // a child control of a dialog
class Menu;     // a popup menu
class Bitmap;   // a display bitmap

// Source of the program's resources; the resources are compiled in, so it is only a token.
using Instance = const void*;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// (left, top, right, bottom); a point lies inside when left <= x < right and top <= y < bottom.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool contains(std::int32_t x, std::int32_t y) const {
        return left <= x && x < right && top <= y && y < bottom;
    }
    bool operator==(const Rect&) const = default;
};

// Size limits asked for with kGetMinMaxInfo; lParam points at one.
struct MinMaxInfo {
    Point maxSize;
    Point maxPosition;
    Point minTrackSize;
    Point maxTrackSize;
};

// Message numbers. They keep the values the window procedure's description uses.
inline constexpr unsigned kCreate = 0x0001;
inline constexpr unsigned kDestroy = 0x0002;
inline constexpr unsigned kSize = 0x0005;  // lParam: client width (low 16) and height (high 16)
// wParam of kSize: the window was resized (or restored), or the window manager minimized it
// (the client size then reads 0 x 0).
inline constexpr WParam kSizeRestored = 0;
inline constexpr WParam kSizeMinimized = 1;
inline constexpr unsigned kPaint = 0x000F;
inline constexpr unsigned kClose = 0x0010;
inline constexpr unsigned kEraseBackground = 0x0014;
inline constexpr unsigned kGetMinMaxInfo = 0x0024;
inline constexpr unsigned kInitDialog = 0x0110;
inline constexpr unsigned kCommand = 0x0111;
inline constexpr unsigned kSysCommand = 0x0112;
inline constexpr unsigned kTimer = 0x0113;
inline constexpr unsigned kHScroll = 0x0114;
inline constexpr unsigned kMouseMove = 0x0200;       // lParam: x (low 16), y (high 16)
inline constexpr unsigned kLeftButtonDown = 0x0201;  // lParam as kMouseMove
inline constexpr unsigned kLeftButtonUp = 0x0202;    // 514
inline constexpr unsigned kRightButtonDown = 0x0204;
inline constexpr unsigned kRightButtonUp = 0x0205;  // 517
inline constexpr unsigned kLeftButtonDoubleClick = 0x0203;
inline constexpr unsigned kMouseLeave = 0x02A3;
inline constexpr unsigned kHotkey = 0x0312;  // wParam: hotkey id
inline constexpr unsigned kUser = 0x0400;
inline constexpr unsigned kTrayCallback = kUser + 100;  // 1124
// Private message: a worker asks the UI thread to open the settings dialog and waits.
inline constexpr unsigned kOpenSettingsRequest = kUser + 101;
// Private message: a worker asks the UI thread whether to trust a server's certificate (lParam
// points at the refusal) and waits; the answer is 1 for trust, 0 for not.
inline constexpr unsigned kTrustQuestionRequest = kUser + 102;

// System command that moves the window with the pointer (the caption hit-test move).
inline constexpr WParam kSysMove = 0xF012;

// Modifier set of a global hotkey.
inline constexpr unsigned kModAlt = 1;
inline constexpr unsigned kModControl = 2;
inline constexpr unsigned kModShift = 4;
inline constexpr unsigned kModWin = 8;

inline LParam makePointParam(std::uint16_t x, std::uint16_t y) {
    return static_cast<LParam>(static_cast<std::uint32_t>(x) |
                               (static_cast<std::uint32_t>(y) << 16));
}
inline std::uint16_t lowWord(std::uintptr_t v) {
    return static_cast<std::uint16_t>(v & 0xFFFF);
}
inline std::uint16_t highWord(std::uintptr_t v) {
    return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}

}  // namespace platform
