/*
 * Turns the program's menu data into Qt menus and reports which item was picked. Resource rows are
 * first built into a Menu tree by recursion over their levels; showing a tree then makes a fresh
 * PopupMenu on the stack, fills it, runs it until it closes and discards it. Filling has two
 * outcomes: plain actions throughout, or a RadioRunList in place of the longest radio run when
 * that run would make the menu too tall. A pick therefore comes back by two paths, the returned
 * action's data or the id the list left in the popup.
 */
#include "platform/menu.h"

#include <QAbstractListModel>
#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QWidgetAction>

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

#include "platform/menu_impl.h"
#include "platform/menu_impl_linux.h"
#include "platform/window.h"

namespace platform {

namespace {

using namespace menu_detail;

// The lengths are compared first, so the loop can index both strings by the same position.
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
    // Any change of level ends the loop. With levels 0, 1, 1, 0 and a popup at row 0, the inner
    // call takes rows 1 and 2 and returns 3, where the outer loop goes on.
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
            // The item's plain pointer stays good after the move below, since moving the
            // unique_ptr leaves the Menu itself where it is.
            item.popup = popup.get();
            menu.ownedPopups.push_back(std::move(popup));
        }
        menu.items.push_back(std::move(item));
    }
    return row;
}

// `radios` is the caller's: the first radio item creates the group and later ones join it, so one
// menu has a single exclusive group even across separators.
QAction* makeAction(QMenu& target, const MenuItem& item, QActionGroup*& radios,
                    const TextLimit& limit) {
    const QString text = QString::fromStdWString(item.text);
    auto* action = new QAction(limit.shown(text), &target);
    if (action->text() != text) {
        action->setToolTip(text);
        target.setToolTipsVisible(true);
    }
    // The id travels in the action's data, where showPopupMenu reads it back.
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
    return action;
}

void addItems(QMenu& target, const Menu& menu, const TextLimit& limit) {
    QActionGroup* radios = nullptr;
    for (const MenuItem& item : menu.items) {
        if (item.separator) {
            target.addSeparator();
        } else if (item.popup != nullptr) {
            auto* sub =
                new LeftButtonMenu(limit.shown(QString::fromStdWString(item.text)), &target);
            target.addMenu(sub);
            sub->setEnabled(!item.grayed);
            addItems(*sub, *item.popup, limit);
        } else {
            target.addAction(makeAction(target, item, radios, limit));
        }
    }
}

// Tests in the same precedence as addItems, where a separator or submenu wins over the radio flag.
bool isRadio(const MenuItem& item) {
    return item.radio && !item.separator && item.popup == nullptr;
}

// Whether every item of the menu stands in one column no taller than `available`.
bool fitsOneColumn(QMenu& menu, const QRect& available) {
    const QList<QAction*> actions = menu.actions();
    // QMenu wraps into further columns when it runs out of height, so the height alone can look
    // fine; differing x positions of the first and last action reveal the wrap. The menu must have
    // at least one action.
    return menu.sizeHint().height() <= available.height() &&
           menu.actionGeometry(actions.front()).x() == menu.actionGeometry(actions.back()).x();
}

// Fills the menu: plain items, but the longest run of radio items goes in one scrolling list
// when the items would not fit the screen's height, the other items in view below and
// above it.
void fillPopup(PopupMenu& popup, const Menu& menu, const QRect& available) {
    const TextLimit limit{popup.fontMetrics(), std::max(available.width() / 3, 1)};
    std::size_t runStart = 0;
    std::size_t runCount = 0;
    for (std::size_t i = 0; i < menu.items.size();) {
        std::size_t end = i;
        while (end < menu.items.size() && isRadio(menu.items[end])) {
            ++end;
        }
        // Strictly greater, so the first of equally long runs wins. For radio runs of 2, 3 and 3
        // items the second is taken.
        if (end - i > runCount) {
            runStart = i;
            runCount = end - i;
        }
        // Steps over a single item that starts no run; otherwise the loop would stay on it for
        // ever.
        i = end == i ? i + 1 : end;
    }
    if (runCount < 2) {
        addItems(popup, menu, limit);
        return;
    }

    // Built with the run's first item standing for the run, to measure the rest.
    Menu without;
    // The copied items still point at submenus owned by `menu`; this temporary owns none, so its
    // end releases nothing.
    without.items.assign(menu.items.begin(), menu.items.begin() + runStart + 1);
    without.items.insert(without.items.end(), menu.items.begin() + runStart + runCount,
                         menu.items.end());
    addItems(popup, without, limit);
    // Every item adds exactly one action, separators and submenus included, so item and action
    // positions agree.
    QAction* first = popup.actions()[static_cast<qsizetype>(runStart)];
    const int rowHeight = popup.actionGeometry(first).height();
    const int others = popup.sizeHint().height() - rowHeight;
    const QList<QAction*> actions = popup.actions();
    // Null when the run ends the menu; insertAction then appends.
    QAction* after = runStart + 1 < static_cast<std::size_t>(actions.size())
                         ? actions[static_cast<qsizetype>(runStart) + 1]
                         : nullptr;
    // Arithmetic rules out hopeless runs before any actions are made. With 100 pixels of others
    // and rows of 25, 30 items need 850 and are tried on a height of 1040, while 50,000 need
    // 1,250,100 and go straight to the list.
    if (others + static_cast<long long>(rowHeight) * static_cast<long long>(runCount) <=
        available.height()) {
        QActionGroup* radios = first->actionGroup();
        std::vector<QAction*> added;
        for (std::size_t i = runStart + 1; i < runStart + runCount; ++i) {
            added.push_back(makeAction(popup, menu.items[i], radios, limit));
            popup.insertAction(after, added.back());
        }
        if (fitsOneColumn(popup, available)) {
            return;
        }
        for (QAction* action : added) {
            popup.removeAction(action);
            delete action;
        }
    }

    auto* model = new RadioRunModel(&menu.items[runStart], runCount, limit);
    QStyleOptionMenuItem option;
    popup.initStyleOption(&option, first);
    const QSize text(model->widestText(), popup.fontMetrics().height());
    // The style adds room for the check mark and margins to the text width; the height is the one
    // measured from a real item, so list rows match the menu's.
    const QSize rowSize(
        popup.style()->sizeFromContents(QStyle::CT_MenuItem, &option, text, &popup).width(),
        rowHeight);
    auto* list = new RadioRunList(popup, model, rowSize);
    auto* section = new QWidgetAction(&popup);
    section->setDefaultWidget(list);
    // The first item stays out of the menu as the pattern the rows are drawn from.
    popup.setRun(section, list, first);
    // Removing the action does not delete it: it remains a child of the popup, which the row
    // delegate needs while painting.
    popup.removeAction(first);
    const int deskFrame =
        popup.style()->pixelMetric(QStyle::PM_MenuDesktopFrameWidth, nullptr, &popup);
    // For example, 1040 available, 100 for others, no frame and rows of 25 give 37 rows. At least
    // one row is kept even when the other items fill the screen.
    int visible = std::clamp((available.height() - others - 2 * deskFrame) / rowHeight, 1,
                             static_cast<int>(std::min<std::size_t>(runCount, 1 << 20)));
    // The count above is an estimate, so the real layout is checked and one row given up each time
    // it fails. At one row the list stays, fitting or not.
    for (;;) {
        list->setVisibleRows(visible);
        popup.insertAction(after, section);
        if (visible == 1 || fitsOneColumn(popup, available)) {
            break;
        }
        // Taken out and put in again, the menu measures the list anew.
        popup.removeAction(section);
        --visible;
    }
}

}  // namespace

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

bool showPopupMenu(const Menu& menu, Point at, Window* /*owner*/, unsigned& chosen) {
    if (QGuiApplication::instance() == nullptr) {
        return false;
    }
    // The point comes in device pixels; Qt places widgets in device-independent ones.
    const QScreen* primary = QGuiApplication::primaryScreen();
    // At a ratio of 1.5, device x 3000 becomes logical 2000.
    const qreal ratio = primary != nullptr ? primary->devicePixelRatio() : 1.0;
    const QPoint logical(static_cast<int>(at.x / ratio), static_cast<int>(at.y / ratio));
    const QScreen* screen = QGuiApplication::screenAt(logical);
    if (screen == nullptr) {
        screen = primary;
    }
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    PopupMenu popup;
    fillPopup(popup, menu, available);
    // A pick in the scrolling list closes the popup without a triggered action, so exec gives null
    // and the id comes from chosen(), which is still 0 when the menu was dismissed.
    if (const QAction* action = popup.exec(logical)) {
        chosen = action->data().toUInt();
    } else {
        chosen = popup.chosen();
    }
    return true;
}

}  // namespace platform
