// Popup menus: built item by item or loaded from a menu resource, shown at a point, and the
// chosen item handed to the owner window as a command message.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct MenuItem {
    unsigned id = 0;
    std::wstring text;
    bool separator = false;
    bool radio = false;  // shown with a round check mark
    bool checked = false;
    bool grayed = false;
    Menu* popup = nullptr;  // a submenu, owned by the menu that holds the item
};

class Menu {
  public:
    std::vector<MenuItem> items;
    std::vector<std::unique_ptr<Menu>> ownedPopups;
};

// A menu resource as a data table. A popup row opens a submenu that holds the rows after it
// one level deeper.
struct MenuResourceRow {
    enum Kind { kItem, kSeparator, kPopup };
    Kind kind = kItem;
    int level = 0;
    unsigned id = 0;
    const wchar_t* text = L"";
};

struct MenuResource {
    const wchar_t* name;
    const MenuResourceRow* rows;
    std::size_t rowCount;
};

// The program's menu resources. The program defines them with its resources (res/); the
// layer only looks them up.
std::span<const MenuResource* const> programMenuResources();

Menu* createPopupMenu();
// Appends the item at the end of the menu.
bool insertMenuItem(Menu* menu, const MenuItem& item);
// The menu resource of that name (names compare without regard to case); null when none.
Menu* loadMenu(Instance instance, const std::wstring& name);
// The submenu of the item at `position`; null when that item opens none.
Menu* subMenu(Menu* menu, int position);
// Shows the menu with its top-left corner at `at` (screen pixels) and returns when it has
// closed. A chosen item then reaches `owner` as kCommand with its id as wParam, queued, so
// it arrives after this call has returned. False when nothing could be shown.
// A text wider than a third of the screen at `at` is cut in the middle ("…") and shown whole
// as the item's tip. When the items would not fit that screen's height, the longest run of
// radio items is shown as one list that scrolls (wheel, Up/Down, PageUp/PageDown, Home/End),
// opened at its checked item, with the other items in view around it.
bool trackPopupMenu(Menu* menu, Point at, Window* owner);
// Releases a menu made by createPopupMenu or loadMenu, with its submenus.
void destroyMenu(Menu* menu);

// Tests: while set, trackPopupMenu calls the hook in place of showing the menu and treats
// the id it returns as the chosen item (0: none). An empty function removes it.
void setMenuTrackHook(std::function<int(const Menu&)> hook);

}  // namespace platform
