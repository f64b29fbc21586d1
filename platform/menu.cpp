#include "platform/menu.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include <cwctype>
#include <mutex>

#include "platform/window.h"

namespace platform {

namespace {

std::mutex hookMutex;
std::function<int(const Menu&)> trackHook;

bool sameNameIgnoringCase(const std::wstring& a, const wchar_t* b) {
    const std::wstring other(b);
    if (a.size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(other[i])) {
            return false;
        }
    }
    return true;
}

// Fills `menu` with the rows at `level` starting at `row`; returns the first row after them.
std::size_t fillFromRows(Menu& menu, const MenuResource& resource, std::size_t row, int level) {
    while (row < resource.rowCount && resource.rows[row].level == level) {
        const MenuResourceRow& r = resource.rows[row];
        MenuItem item;
        item.id = r.id;
        item.text = r.text;
        item.separator = r.kind == MenuResourceRow::kSeparator;
        ++row;
        if (r.kind == MenuResourceRow::kPopup) {
            auto popup = std::make_unique<Menu>();
            row = fillFromRows(*popup, resource, row, level + 1);
            item.popup = popup.get();
            menu.ownedPopups.push_back(std::move(popup));
        }
        menu.items.push_back(std::move(item));
    }
    return row;
}

// The menus are tracked with the left button: a release of any other button over an item
// chooses nothing, and the menu stays open (Qt's own menu takes any button).
class LeftButtonMenu : public QMenu {
  public:
    using QMenu::QMenu;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            event->accept();
            return;
        }
        QMenu::mouseReleaseEvent(event);
    }
};

void addItems(QMenu& target, const Menu& menu) {
    QActionGroup* radios = nullptr;
    for (const MenuItem& item : menu.items) {
        if (item.separator) {
            target.addSeparator();
            continue;
        }
        const QString text = QString::fromStdWString(item.text);
        if (item.popup != nullptr) {
            auto* sub = new LeftButtonMenu(text, &target);
            target.addMenu(sub);
            sub->setEnabled(!item.grayed);
            addItems(*sub, *item.popup);
            continue;
        }
        QAction* action = target.addAction(text);
        action->setData(item.id);
        action->setEnabled(!item.grayed);
        if (item.radio) {
            if (radios == nullptr) {
                radios = new QActionGroup(&target);
                radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            action->setCheckable(true);
            action->setActionGroup(radios);
        } else if (item.checked) {
            action->setCheckable(true);
        }
        action->setChecked(item.checked);
    }
}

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

Menu* loadMenu(Instance /*instance*/, const std::wstring& name) {
    for (const MenuResource* resource : programMenuResources()) {
        if (sameNameIgnoringCase(name, resource->name)) {
            auto* menu = new Menu();
            fillFromRows(*menu, *resource, 0, 0);
            return menu;
        }
    }
    return nullptr;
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
    } else {
        if (QGuiApplication::instance() == nullptr) {
            return false;
        }
        LeftButtonMenu popup;
        addItems(popup, *menu);
        // The point comes in device pixels; Qt places widgets in device-independent ones.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
        const QPoint logical(static_cast<int>(at.x / ratio), static_cast<int>(at.y / ratio));
        if (const QAction* action = popup.exec(logical)) {
            chosen = action->data().toUInt();
        }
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
