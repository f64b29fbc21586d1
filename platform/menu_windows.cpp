// Windows: the menus the program builds and reads are the layer's Menu data; a menu resource
// is loaded from the executable and read into it; tracking makes a system popup menu of the
// data for as long as it is shown.
//
// The popup is owned by a hidden window of this file: the chosen command comes back from
// TrackPopupMenuEx whole (a command message would carry only its low 16 bits, and a camera's
// id may be above them) and is posted to the owner as kCommand; the window also sees which
// item is highlighted, to show the whole text of a cut one as its tip. A menu taller than
// its screen scrolls as the system scrolls menus (arrows at its ends); it opens at its top,
// not at the checked camera.
#include "platform/menu.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/menu_impl.h"
#include "platform/text_cut.h"
#include "platform/win32.h"
#include "platform/window.h"

namespace platform {

namespace {

constexpr const wchar_t* kHostClass = L"OvistoMenuHost";

// What tracking needs to find an item's whole text when it is highlighted.
struct ShownItem {
    UINT position;
    std::wstring whole;  // empty when the item shows its text uncut
};

struct Tracking {
    HWND host = nullptr;
    HWND tip = nullptr;
    int tipWidth = 0;  // a third of the screen, as for the menu's texts
    // The items of each system menu by the low 16 bits of their ids, the one number a
    // highlight notice gives of them.
    std::map<HMENU, std::multimap<WORD, ShownItem>> items;
};
Tracking* tracking = nullptr;  // while a menu is shown (UI thread)

// A system menu's items into the layer's data, submenus with them.
void readMenu(HMENU from, Menu& into) {
    const int count = GetMenuItemCount(from);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = static_cast<UINT>(std::size(text));
        if (!GetMenuItemInfoW(from, static_cast<UINT>(i), TRUE, &info)) {
            continue;
        }
        MenuItem item;
        item.id = info.hSubMenu != nullptr ? 0 : info.wID;
        item.separator = (info.fType & MFT_SEPARATOR) != 0;
        item.radio = (info.fType & MFT_RADIOCHECK) != 0;
        item.checked = (info.fState & MFS_CHECKED) != 0;
        item.grayed = !item.separator && (info.fState & MFS_GRAYED) != 0;
        if (!item.separator) {
            item.text = text;
        }
        if (info.hSubMenu != nullptr) {
            auto popup = std::make_unique<Menu>();
            readMenu(info.hSubMenu, *popup);
            item.popup = popup.get();
            into.ownedPopups.push_back(std::move(popup));
        }
        into.items.push_back(std::move(item));
    }
}

// The menus' font, to measure the texts as they will be shown.
class MenuFont {
  public:
    MenuFont() {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
            font_ = CreateFontIndirectW(&metrics.lfMenuFont);
        }
        dc_ = CreateCompatibleDC(nullptr);
        before_ = SelectObject(dc_, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW text{};
        GetTextMetricsW(dc_, &text);
        widestCharacter_ = std::max<int>(text.tmMaxCharWidth, 1);
    }
    ~MenuFont() {
        SelectObject(dc_, before_);
        DeleteDC(dc_);
        if (font_ != nullptr) {
            DeleteObject(font_);
        }
    }
    MenuFont(const MenuFont&) = delete;
    MenuFont& operator=(const MenuFont&) = delete;

    int width(const std::wstring& text) const {
        SIZE size{};
        GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    // Whether the text cannot be wider than `limit`, without measuring it.
    bool surelyWithin(const std::wstring& text, int limit) const {
        return static_cast<long long>(text.size()) * widestCharacter_ <= limit;
    }

  private:
    HFONT font_ = nullptr;
    HDC dc_ = nullptr;
    HGDIOBJ before_ = nullptr;
    int widestCharacter_ = 1;
};

// A menu text as the system menu takes it: an ampersand would underline the next letter.
std::wstring literalMenuText(const std::wstring& text) {
    std::wstring shown;
    shown.reserve(text.size());
    for (const wchar_t c : text) {
        shown += c;
        if (c == L'&') {
            shown += L'&';
        }
    }
    return shown;
}

HMENU buildMenu(const Menu& menu, const MenuFont& font, int limit, Tracking& state) {
    HMENU built = CreatePopupMenu();
    if (built == nullptr) {
        return nullptr;
    }
    auto& shown = state.items[built];
    UINT position = 0;
    for (const MenuItem& item : menu.items) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
        info.wID = item.id;
        info.fState = (item.checked ? MFS_CHECKED : 0) | (item.grayed ? MFS_GRAYED : 0);
        std::wstring text;
        std::wstring whole;
        if (item.separator) {
            info.fType = MFT_SEPARATOR;
        } else {
            info.fType = MFT_STRING | (item.radio ? MFT_RADIOCHECK : 0);
            text = item.text;
            if (!font.surelyWithin(text, limit)) {
                text = cutInTheMiddle(text, limit,
                                      [&font](const std::wstring& t) { return font.width(t); });
                if (text != item.text) {
                    whole = item.text;
                }
            }
            text = literalMenuText(text);
            info.fMask |= MIIM_STRING;
            info.dwTypeData = text.data();
        }
        if (item.popup != nullptr) {
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = buildMenu(*item.popup, font, limit, state);
        }
        if (!InsertMenuItemW(built, position, TRUE, &info)) {
            if (info.hSubMenu != nullptr) {
                DestroyMenu(info.hSubMenu);
            }
            continue;
        }
        // A highlighted submenu's item is told by its position, any other by its id.
        const WORD key = item.popup != nullptr ? static_cast<WORD>(position)
                                               : static_cast<WORD>(item.id & 0xFFFF);
        shown.emplace(key, ShownItem{position, std::move(whole)});
        ++position;
    }
    return built;
}

bool isLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The tip's text in lines no wider than `width`: a tip breaks its lines only at spaces, and a
// name may have none where it would need one. Broken after the line's last space where it has
// one, else where the width ends (never inside a surrogate pair).
std::wstring wrappedForTip(HWND tip, const std::wstring& text, int width) {
    HDC dc = GetDC(tip);
    HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(tip, WM_GETFONT, 0, 0)));
    std::wstring lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t left = text.size() - at;
        int fit = 0;
        SIZE size{};
        GetTextExtentExPointW(dc, text.c_str() + at, static_cast<int>(left), width, &fit, nullptr,
                              &size);
        std::size_t take = std::clamp<std::size_t>(static_cast<std::size_t>(fit), 1, left);
        if (take < left) {
            const std::size_t space = text.find_last_of(L' ', at + take);
            if (space != std::wstring::npos && space > at) {
                take = space - at + 1;
            } else if (take > 1 && isLowSurrogate(text[at + take])) {
                --take;
            }
        }
        if (!lines.empty()) {
            lines += L"\r\n";
        }
        std::wstring line = text.substr(at, take);
        while (!line.empty() && line.back() == L' ') {
            line.pop_back();
        }
        lines += line;
        at += take;
    }
    if (before != nullptr) {
        SelectObject(dc, before);
    }
    ReleaseDC(tip, dc);
    return lines;
}

void hideTip(Tracking& state) {
    if (state.tip != nullptr) {
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = state.host;
        tool.uId = 1;
        SendMessageW(state.tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
}

// The highlighted item's whole text beside it, when the menu shows it cut.
void onItemHighlighted(HMENU menu, WORD item, WORD flags) {
    if (tracking == nullptr) {
        return;
    }
    Tracking& state = *tracking;
    hideTip(state);
    const auto found = state.items.find(menu);
    if (found == state.items.end() || (flags & MF_SEPARATOR) != 0) {
        return;
    }
    const auto [first, last] = found->second.equal_range(item);
    for (auto it = first; it != last; ++it) {
        const ShownItem& shown = it->second;
        // Ids that share their low bits: the one the system highlights.
        if (std::distance(first, last) > 1 &&
            (GetMenuState(menu, shown.position, MF_BYPOSITION) & MF_HILITE) == 0) {
            continue;
        }
        RECT place{};
        if (shown.whole.empty() || state.tip == nullptr ||
            !GetMenuItemRect(nullptr, menu, shown.position, &place)) {
            return;
        }
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = state.host;
        tool.uId = 1;
        std::wstring text = wrappedForTip(state.tip, shown.whole, state.tipWidth);
        tool.lpszText = text.data();
        SendMessageW(state.tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(state.tip, TTM_TRACKPOSITION, 0, MAKELPARAM(place.left, place.bottom + 2));
        SendMessageW(state.tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
        return;
    }
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MENUSELECT) {
        if (HIWORD(wParam) == 0xFFFF && lParam == 0) {
            if (tracking != nullptr) {
                hideTip(*tracking);  // the menu closes
            }
        } else {
            onItemHighlighted(reinterpret_cast<HMENU>(lParam), LOWORD(wParam), HIWORD(wParam));
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The hidden window that owns the popups; made on the UI thread at the first menu.
HWND menuHost() {
    static HWND host =
        createHiddenWindow(kHostClass, hostProc, WS_EX_TOOLWINDOW, WS_POPUP, nullptr);
    return host;
}

HWND makeTip(HWND host, int width) {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    HWND tip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, host, nullptr, moduleInstance(), nullptr);
    if (tip == nullptr) {
        return nullptr;
    }
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = host;
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Several lines (wrappedForTip makes them), a long name does not go across the screen.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, width + 32);
    return tip;
}

}  // namespace

Menu* loadMenu(Instance /*instance*/, const std::wstring& name) {
    // The system compares resource names without regard to case ("TrayMenu" finds TRAYMENU).
    HMENU loaded = LoadMenuW(moduleInstance(), name.c_str());
    if (loaded == nullptr) {
        return nullptr;
    }
    auto* menu = new Menu();
    readMenu(loaded, *menu);
    DestroyMenu(loaded);
    return menu;
}

bool showPopupMenu(const Menu& menu, Point at, Window* owner, unsigned& chosen) {
    HWND host = menuHost();
    if (host == nullptr || tracking != nullptr) {
        return false;  // no window, or a menu is open already
    }
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(MonitorFromPoint({at.x, at.y}, MONITOR_DEFAULTTONEAREST), &screen);
    const int limit = std::max<int>((screen.rcWork.right - screen.rcWork.left) / 3, 1);

    Tracking state;
    const MenuFont font;
    HMENU built = buildMenu(menu, font, limit, state);
    if (built == nullptr) {
        return false;
    }
    state.host = host;
    state.tip = makeTip(host, limit);
    state.tipWidth = limit;
    tracking = &state;
    // The menu closes when the user clicks elsewhere only if its thread is in front.
    HWND front = windowHandle(owner);
    SetForegroundWindow(front != nullptr && IsWindowVisible(front) ? front : host);
    chosen = static_cast<unsigned>(
        TrackPopupMenuEx(built, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_RETURNCMD, at.x,
                         at.y, host, nullptr));
    // The system's own advice: a message to the owner, so that the next click elsewhere
    // is not swallowed.
    PostMessageW(host, WM_NULL, 0, 0);
    tracking = nullptr;
    if (state.tip != nullptr) {
        DestroyWindow(state.tip);
    }
    DestroyMenu(built);
    return true;
}

}  // namespace platform
