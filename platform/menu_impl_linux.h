// Private to platform/menu_linux.cpp: the popup menu and the scrolling list that takes a run of
// radio items too long for the screen.
#pragma once

#include <QAbstractListModel>
#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QWidgetAction>

#include <algorithm>
#include <vector>

#include "platform/menu.h"

namespace platform::menu_detail {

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

// How wide an item's text may be: a third of the screen. Wider texts are cut in the middle
// and shown whole as the item's tip.
struct TextLimit {
    QFontMetrics metrics;
    int width;

    QString shown(const QString& text) const {
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    }
};

// The radio items of a run too long for the screen, one row each. The texts are converted
// once; a row's cut text is made only when a row is shown.
class RadioRunModel final : public QAbstractListModel {
  public:
    RadioRunModel(const MenuItem* first, std::size_t count, const TextLimit& limit)
        : limit_(limit) {
        rows_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const MenuItem& item = first[i];
            rows_.push_back(
                {QString::fromStdWString(item.text), item.id, item.checked, !item.grayed});
            if (item.checked && checkedRow_ < 0) {
                checkedRow_ = static_cast<int>(i);
            }
        }
        widest_ = std::min(widestOfTexts(), limit_.width);
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() && rows_[static_cast<std::size_t>(index.row())].enabled
                   ? Qt::ItemIsEnabled
                   : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) {
            return {};
        }
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return limit_.shown(row.text);
            case Qt::ToolTipRole:
                return limit_.metrics.horizontalAdvance(row.text) > limit_.width
                           ? QVariant(row.text)
                           : QVariant();
            case Qt::CheckStateRole:
                return row.checked ? Qt::Checked : Qt::Unchecked;
            default:
                return {};
        }
    }

    unsigned id(int row) const { return rows_[static_cast<std::size_t>(row)].id; }
    bool enabled(int row) const { return rows_[static_cast<std::size_t>(row)].enabled; }
    // The widest text as shown, cut ones at the limit.
    int widestText() const { return widest_; }
    // The checked row, else the first.
    int startRow() const { return std::max(checkedRow_, 0); }

  private:
    struct Row {
        QString text;
        unsigned id;
        bool checked;
        bool enabled;
    };

    // Measuring each of 50,000 texts takes the better part of a second. Each is estimated
    // from its characters' advances (measured once a character) instead, and only the few
    // estimated widest are measured: the estimate misses only kerning and shaping.
    int widestOfTexts() const {
        constexpr std::size_t kMeasured = 32;
        std::vector<int> advances(0x10000, -1);
        std::vector<std::pair<int, std::size_t>> estimates;
        estimates.reserve(rows_.size());
        int widest = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const QString& text = rows_[i].text;
            int estimate = 0;
            for (const QChar c : text) {
                if (c.isSurrogate()) {
                    estimate = -1;
                    break;
                }
                int& advance = advances[c.unicode()];
                if (advance < 0) {
                    advance = limit_.metrics.horizontalAdvance(c);
                }
                estimate += advance;
            }
            if (estimate < 0) {
                widest = std::max(widest, limit_.metrics.horizontalAdvance(text));
            } else {
                estimates.emplace_back(estimate, i);
            }
        }
        const auto measured =
            estimates.begin() + static_cast<std::ptrdiff_t>(std::min(kMeasured, estimates.size()));
        std::partial_sort(estimates.begin(), measured, estimates.end(), std::greater<>());
        for (auto it = estimates.begin(); it != measured; ++it) {
            widest = std::max(widest, limit_.metrics.horizontalAdvance(rows_[it->second].text));
        }
        return widest;
    }
    TextLimit limit_;
    std::vector<Row> rows_;
    int widest_ = 0;
    int checkedRow_ = -1;
};

class RadioRunList;

// The popup menu itself. A run of radio items too long for the screen sits in it as one
// scrolling list; the keys meant for it are passed on, since the list never takes the focus
// (the menu keeps the keyboard for its other items).
class PopupMenu final : public LeftButtonMenu {
  public:
    using LeftButtonMenu::LeftButtonMenu;
    using QMenu::initStyleOption;

    void setRun(QWidgetAction* action, RadioRunList* list, QAction* prototype) {
        run_ = action;
        list_ = list;
        prototype_ = prototype;
    }
    QAction* prototype() const { return prototype_; }
    bool runActive() const { return run_ != nullptr && activeAction() == run_; }
    void activateRun() {
        if (!runActive()) {
            setActiveAction(run_);
        }
    }
    void choose(unsigned id) {
        chosen_ = id;
        close();
    }
    unsigned chosen() const { return chosen_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The pointer leaving (also the crossing the grab makes as the menu opens) takes the
    // highlight off an item; the list keeps its row, where the keys go on from.
    void leaveEvent(QEvent* event) override {
        const bool keep = runActive();
        LeftButtonMenu::leaveEvent(event);
        if (keep) {
            setActiveAction(run_);
        }
    }

  private:
    QWidgetAction* run_ = nullptr;
    RadioRunList* list_ = nullptr;
    QAction* prototype_ = nullptr;
    unsigned chosen_ = 0;
};

// Draws a row as the menu draws a radio item, highlighted while it is the menu's current one.
class MenuRowDelegate final : public QStyledItemDelegate {
  public:
    MenuRowDelegate(PopupMenu& menu, QListView& list, QSize rowSize)
        : QStyledItemDelegate(&list), menu_(menu), list_(list), rowSize_(rowSize) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return rowSize_;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionMenuItem item;
        menu_.initStyleOption(&item, menu_.prototype());
        item.rect = option.rect;
        item.text = index.data(Qt::DisplayRole).toString();
        item.checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        item.menuHasCheckableItems = true;
        item.menuRect = list_.viewport()->rect();
        if ((index.flags() & Qt::ItemIsEnabled) == 0) {
            item.state &= ~QStyle::State_Enabled;
            item.palette.setCurrentColorGroup(QPalette::Disabled);
        } else if (menu_.runActive() && index == list_.currentIndex()) {
            item.state |= QStyle::State_Selected;
        }
        menu_.style()->drawControl(QStyle::CE_MenuItem, &item, painter, &menu_);
    }

  private:
    PopupMenu& menu_;
    const QListView& list_;
    QSize rowSize_;
};

// The scrolling list of a long run of radio items. The pointer highlights the row under it,
// the wheel scrolls, a left click chooses; the keys come from the menu (PopupMenu).
class RadioRunList final : public QListView {
  public:
    RadioRunList(PopupMenu& menu, RadioRunModel* model, QSize rowSize)
        : menu_(menu), rowSize_(rowSize) {
        model->setParent(this);
        setModel(model);
        setItemDelegate(new MenuRowDelegate(menu, *this, rowSize));
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setMouseTracking(true);
        // The menu's own panel is drawn under the rows (paintEvent).
        viewport()->setAutoFillBackground(false);
        setVisibleRows(1);
    }

    RadioRunModel& runModel() const { return *static_cast<RadioRunModel*>(model()); }
    int rows() const { return runModel().rowCount({}); }

    void setVisibleRows(int visible) {
        hint_ = QSize(rowSize_.width() + verticalScrollBar()->sizeHint().width(),
                      visible * rowSize_.height());
        setFixedHeight(hint_.height());
        updateGeometry();
    }
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return hint_; }

    // Makes `row` the keyboard's row and scrolls it into view.
    void moveTo(int row, ScrollHint hint = EnsureVisible) {
        const QModelIndex index = model()->index(std::clamp(row, 0, rows() - 1), 0);
        setCurrentIndex(index);
        scrollTo(index, hint);
        viewport()->update();
    }
    int row() const { return currentIndex().isValid() ? currentIndex().row() : 0; }
    // The row a page key leads to from the current one.
    int pageFrom(bool down) {
        return moveCursor(down ? MovePageDown : MovePageUp, Qt::NoModifier).row();
    }
    void chooseRow(int row) {
        if (row >= 0 && row < rows() && runModel().enabled(row)) {
            menu_.choose(runModel().id(row));
        }
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(viewport());
            QStyleOption panel;
            panel.initFrom(&menu_);
            // The panel's border falls outside; only its face is under the rows.
            const int border =
                menu_.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu_) + 1;
            panel.rect = viewport()->rect().adjusted(-border, -border, border, border);
            menu_.style()->drawPrimitive(QStyle::PE_PanelMenu, &panel, &painter, &menu_);
        }
        QListView::paintEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        hover(event->position().toPoint());
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    // As in the menu: the left button's release over a row chooses it, once the button was
    // pressed in the list (the press that opened the menu was not).
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() != Qt::LeftButton || !pressed_) {
            return;
        }
        pressed_ = false;
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            chooseRow(index.row());
        }
    }
    void wheelEvent(QWheelEvent* event) override {
        QListView::wheelEvent(event);
        // The row now under the pointer is the one to highlight.
        hover(event->position().toPoint());
    }

  private:
    void hover(QPoint at) {
        const QModelIndex index = indexAt(at);
        if (!index.isValid()) {
            return;
        }
        menu_.activateRun();
        if (index != currentIndex()) {
            setCurrentIndex(index);
        }
        viewport()->update();
    }

    PopupMenu& menu_;
    QSize rowSize_;
    QSize hint_;
    bool pressed_ = false;
};

inline void PopupMenu::showEvent(QShowEvent* event) {
    LeftButtonMenu::showEvent(event);
    if (list_ == nullptr) {
        return;
    }
    // Opened at the checked row, where the keyboard starts.
    setActiveAction(run_);
    list_->moveTo(list_->runModel().startRow(), QAbstractItemView::PositionAtCenter);
}

inline void PopupMenu::mouseMoveEvent(QMouseEvent* event) {
    const bool active = runActive();
    LeftButtonMenu::mouseMoveEvent(event);
    if (list_ != nullptr && runActive() != active) {
        // The pointer went on to another item: the list's row is no longer highlighted.
        list_->viewport()->update();
    }
}

inline void PopupMenu::keyPressEvent(QKeyEvent* event) {
    if (list_ == nullptr) {
        LeftButtonMenu::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const int last = list_->rows() - 1;
    const bool active = runActive();
    switch (key) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            activateRun();
            const int row = key == Qt::Key_Home  ? 0
                            : key == Qt::Key_End ? last
                                                 : list_->pageFrom(key == Qt::Key_PageDown);
            list_->moveTo(row);
            event->accept();
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            // At the list's ends the menu moves on to the items around it.
            if (active && (key == Qt::Key_Up ? list_->row() > 0 : list_->row() < last)) {
                list_->moveTo(list_->row() + (key == Qt::Key_Up ? -1 : 1));
                event->accept();
                return;
            }
            break;
        case Qt::Key_Space:
            if (!style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, this)) {
                break;
            }
            [[fallthrough]];
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (active) {
                list_->chooseRow(list_->row());
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    LeftButtonMenu::keyPressEvent(event);
    if (!active && runActive()) {
        // Reached from the item below it, the list is entered at its last row; otherwise at
        // its first.
        list_->moveTo(key == Qt::Key_Up ? last : 0);
    }
    list_->viewport()->update();
}

}  // namespace platform::menu_detail
