// What the popup menus of both layers share: the menu data the program builds, the tests'
// hook in place of showing a menu, and the chosen item handed to the owner. Showing a menu is
// each layer's own (showPopupMenu).
#include "platform/menu.h"

#include <mutex>
#include <utility>

#include "platform/menu_impl.h"
#include "platform/window.h"

namespace platform {

namespace {

std::mutex hookMutex;
std::function<int(const Menu&)> trackHook;

}  // namespace

Menu* createPopupMenu() {
    return new Menu();
}

bool insertMenuItem(Menu* menu, const MenuItem& item) {
    if (menu == nullptr) {
        return false;
    }
    menu->items.push_back(item);
    return true;
}

Menu* subMenu(Menu* menu, int position) {
    if (menu == nullptr || position < 0 ||
        static_cast<std::size_t>(position) >= menu->items.size()) {
        return nullptr;
    }
    return menu->items[static_cast<std::size_t>(position)].popup;
}

bool trackPopupMenu(Menu* menu, Point at, Window* owner) {
    if (menu == nullptr) {
        return false;
    }
    std::function<int(const Menu&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = trackHook;
    }
    unsigned chosen = 0;
    if (hook) {
        chosen = static_cast<unsigned>(hook(*menu));
    } else if (!showPopupMenu(*menu, at, owner, chosen)) {
        return false;
    }
    if (chosen != 0 && owner != nullptr) {
        postMessage(owner, kCommand, chosen, 0);
    }
    return true;
}

void destroyMenu(Menu* menu) {
    delete menu;
}

void setMenuTrackHook(std::function<int(const Menu&)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    trackHook = std::move(hook);
}

}  // namespace platform
