/*
 * Runs modal dialogs on Qt widgets from the program's dialog tables. dialogBox turns the table's
 * rows into child widgets with a Control record for each, sends kInitDialog while the dialog is
 * still hidden, and enters the modal loop unless that handler has already ended it. Clicks, slider
 * moves and close requests reach the dialog procedure through Dialog::deliver. endDialog stores
 * the result and a flag, and the loop is left only when the outermost handler has returned, so a
 * handler may go on using the dialog after calling it. The functions that take a Control check its
 * widget's class at run time and do nothing, or return an empty value, when it does not fit.
 */
#include "platform/dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/dialog_impl.h"
#include "platform/hotkey_field.h"
#include "platform/resources.h"
#include "platform/window_impl.h"

namespace platform {

// The handle callers hold. It belongs to Dialog::controls, so it is valid only until dialogBox
// returns.
class Control {
  public:
    Dialog* dialog = nullptr;
    int id = kNoControlId;
    ControlKind kind = ControlKind::kLabel;
    unsigned style = 0;
    QWidget* widget = nullptr;  // a child of the dialog, deleted with it
    Rect layout;                // the table's rectangle, client pixels
};

// A QDialog that ends only through endDialog: Qt's own ways out (accept, reject, the close event)
// are overridden to do nothing or to ask the procedure.
class Dialog : public QDialog {
  public:
    Dialog(QWidget* owner, const DialogTemplate& dialogTemplate, DialogProc dialogProc)
        : QDialog(owner, windowFlagsFor(dialogTemplate)), proc(dialogProc) {}

    DialogProc proc = nullptr;
    // Held by pointer so that a Control keeps its address when the vector grows; callers and the
    // slider's signal handler keep raw pointers to them.
    std::vector<std::unique_ptr<Control>> controls;
    bool ended = false;
    // What dialogBox returns; 0 if the loop ends without an endDialog call.
    std::intptr_t result = 0;
    int depth = 0;         // handlers running now
    bool looping = false;  // inside exec()

    // Handlers can nest when one of them causes another message. If the inner one calls endDialog,
    // depth drops from 2 to 1 and nothing happens yet; the outer one's return brings it to 0 and
    // finishIfEnded leaves the loop. The check must therefore come after the decrement. Without a
    // procedure each message counts as unhandled, 0.
    LResult deliver(unsigned message, WParam wParam, LParam lParam) {
        ++depth;
        const LResult handled = proc != nullptr ? proc(this, message, wParam, lParam) : 0;
        --depth;
        finishIfEnded();
        return handled;
    }

    // The modal loop ends once endDialog was called and no handler runs any more.
    void finishIfEnded() {
        // During kInitDialog the loop is not running yet, so there is nothing to leave; dialogBox
        // looks at `ended` itself. Clearing `looping` before done() keeps a nested call from
        // finishing twice. The 0 given to done() is not the dialog's result.
        if (ended && depth == 0 && looping) {
            looping = false;
            QDialog::done(0);
        }
    }

    // Esc: the cancel command, which the procedure may ignore.
    void reject() override { deliver(kCommand, 2, 0); }
    // Empty so that Qt cannot close the dialog on its own; the result has to come from endDialog.
    void accept() override {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Other flags, such as the keypad's, are masked out before the comparison, and Ctrl+Alt+F4
        // or Shift+Alt+F4 does not match.
        const Qt::KeyboardModifiers held =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (event->key() == Qt::Key_F4 && held == Qt::AltModifier) {
            // Where no window manager takes Alt+F4, the dialog closes itself as the close
            // box would.
            deliver(kClose, 0, 0);
            event->accept();
            return;
        }
        // The base class turns Enter into a click on the default button and Esc into reject().
        QDialog::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        // Once endDialog has been called the close goes through, and the procedure is not asked
        // again.
        if (ended) {
            event->accept();
            return;
        }
        // The procedure decides; the dialog stays until it calls endDialog.
        event->ignore();
        deliver(kClose, 0, 0);
    }

  private:
    // Static because it runs before the base class is constructed. CustomizeWindowHint drops Qt's
    // default decorations, so the title bar gets only the parts listed here.
    static Qt::WindowFlags windowFlagsFor(const DialogTemplate& dialogTemplate) {
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (dialogTemplate.topmost) {
            flags |= Qt::WindowStaysOnTopHint;
        }
        return flags;
    }
};

namespace {

QFont dialogFont(int pointSize) {
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

// Passed as origin and size, because QRect's own right and bottom lie one pixel inside the edge:
// 10 to 60 is a width of 50, and QRect::right() gives 59.
QRect toQRect(const Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// A field that takes only digits from the keyboard, as a number field does; text set by the
// program or pasted is not checked.
class DigitsLineEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    bool digitsOnly = false;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Ctrl and Alt combinations pass, so shortcuts such as Ctrl+V keep working. Keys without
        // printable text, such as Backspace and the arrows, pass the next test too.
        if (digitsOnly && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            const QString typed = event->text();
            const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
            // One character other than 0 to 9 rejects the whole event: "5" reaches the field,
            // while "a" beeps and is swallowed here, so it does not travel on to the dialog.
            if (printable && std::any_of(typed.begin(), typed.end(),
                                         [](QChar c) { return c < u'0' || c > u'9'; })) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Records the widget as the dialog's newest control and places it. The order of these calls is the
// order in which dialogControls and firstTabStop see the controls.
Control* addControl(Dialog* dialog, int id, ControlKind kind, unsigned style, QWidget* widget,
                    const Rect& geometry) {
    auto control = std::make_unique<Control>();
    control->dialog = dialog;
    control->id = id;
    control->kind = kind;
    control->style = style;
    control->widget = widget;
    control->layout = geometry;
    widget->setGeometry(toQRect(geometry));
    // A child added to a dialog that is already on the screen stays hidden without this; before
    // that, it appears together with the dialog.
    widget->show();
    dialog->controls.push_back(std::move(control));
    return dialog->controls.back().get();
}

// Only the low 16 bits of the id are sent, so a button without an id (-1) arrives as 65535.
WParam commandParam(int id) {
    // The notification code (a click) is 0 in the high half.
    return static_cast<WParam>(static_cast<std::uint16_t>(id));
}

// A check box of the table's 8 dialog units is shorter than the style's indicator, which
// would be cut off. The widget grows to the indicator's height around the same middle, so
// the box and its text stay where the table puts them and nothing else moves.
Rect tallEnoughForIndicator(const QCheckBox* box, Rect geometry) {
    QStyleOptionButton option;
    option.initFrom(box);
    const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, box);
    const int missing = indicator - geometry.height();
    if (missing > 0) {
        // An odd pixel goes to the bottom: with a height of 13 and an indicator of 16, 3 are
        // missing, so the top moves up 1 and the bottom down 2.
        geometry.top -= missing / 2;
        geometry.bottom += missing - missing / 2;
    }
    return geometry;
}

// Makes the widget for one table row, sets its focus rule, records it through addControl and
// connects the buttons to the dialog procedure.
void createItem(Dialog* dialog, const DialogItemTemplate& item, const DialogBaseUnits& units) {
    const Rect geometry = dialogUnitsToPixels(units, item.x, item.y, item.width, item.height);
    const QString text = QString::fromWCharArray(item.text);
    const bool tabStop = (item.style & kStyleTabStop) != 0;
    QWidget* widget = nullptr;
    switch (item.kind) {
        case ControlKind::kLabel: {
            auto* label = new QLabel(text, dialog);
            // Shown as the letters they are: a label may carry what a server sent (a
            // certificate's names), which must not be able to restyle the question.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setMargin(0);
            label->setIndent(0);
            widget = label;
            break;
        }
        case ControlKind::kEdit: {
            auto* edit = new DigitsLineEdit(text, dialog);
            edit->setFrame((item.style & kStyleBorder) != 0);
            edit->digitsOnly = (item.style & kStyleNumber) != 0;
            if (item.style & kStylePassword) {
                edit->setEchoMode(QLineEdit::Password);
            }
            widget = edit;
            break;
        }
        case ControlKind::kCheckBox:
            widget = new QCheckBox(text, dialog);
            break;
        case ControlKind::kPushButton: {
            auto* button = new QPushButton(text, dialog);
            if (item.style & kStyleDefault) {
                button->setDefault(true);
            }
            widget = button;
            break;
        }
        case ControlKind::kHotkey:
            widget = new HotkeyField(dialog);
            break;
        case ControlKind::kSlider: {
            auto* slider = new QSlider(Qt::Horizontal, dialog);
            widget = slider;
            break;
        }
    }
    // A label never takes the focus, whatever its style says. Other controls without the tab stop
    // style are skipped by Tab but can still be focused with the mouse.
    if (item.kind == ControlKind::kLabel) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else {
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    Control* control = addControl(dialog, item.id, item.kind, item.style, widget, geometry);
    // Done after addControl, so that only the widget grows and Control::layout keeps the table's
    // rectangle.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setGeometry(toQRect(tallEnoughForIndicator(box, geometry)));
    }
    // Covers push buttons and check boxes alike. The signal is clicked, not toggled, so a setCheck
    // made by the program sends no kCommand.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const int id = control->id;
        QObject::connect(button, &QAbstractButton::clicked, dialog,
                         [dialog, id] { dialog->deliver(kCommand, commandParam(id), 0); });
    }
}

// Goes by the table's style bits in creation order and passes over disabled controls. Sliders from
// createSlider have style 0 and are never chosen.
Control* firstTabStop(Dialog* dialog) {
    for (const auto& control : dialog->controls) {
        if ((control->style & kStyleTabStop) && control->widget->isEnabled()) {
            return control.get();
        }
    }
    return nullptr;
}

// Null for a widget that has no Control, such as the dialog itself, and for a null widget.
Control* controlOfWidget(Dialog* dialog, const QWidget* widget) {
    for (const auto& control : dialog->controls) {
        if (control->widget == widget) {
            return control.get();
        }
    }
    return nullptr;
}

// Slider positions set by the program are not the user's moves.
class SliderGuard {
  public:
    // The mark lasts as long as the guard. setValue emits valueChanged before it returns, so the
    // slider's handler still finds the mark set.
    explicit SliderGuard(QSlider* slider) : slider_(slider) { slider_->setProperty(kKey, true); }
    ~SliderGuard() { slider_->setProperty(kKey, false); }
    static bool active(const QSlider* slider) { return slider->property(kKey).toBool(); }

  private:
    static constexpr const char* kKey = "ovistoProgrammaticMove";
    QSlider* slider_;
};

}  // namespace

DialogBaseUnits dialogBaseUnits(int fontPointSize) {
    // Fonts can be measured only once the application object exists.
    initApplication();
    const QFontMetrics metrics(dialogFont(fontPointSize));
    // The sample is measured as one string and then averaged: 370 pixels give 370 / 26 = 14, and
    // (14 + 1) / 2 = 7 pixels per character.
    return {averageCharacterWidth(
                metrics.horizontalAdvance(QString::fromWCharArray(kAverageWidthSample))),
            metrics.height()};
}

std::intptr_t dialogBox(Instance, int templateId, Window* owner, DialogProc proc) {
    initApplication();
    const DialogTemplate* dialogTemplate = findDialogTemplate(templateId);
    if (dialogTemplate == nullptr) {
        return -1;
    }
    QWidget* ownerWidget = owner != nullptr ? windowWidget(owner) : nullptr;
    // Deleted when this function returns, even though it may have a Qt parent, and its widgets and
    // Control records go with it.
    std::unique_ptr<Dialog> dialog(new Dialog(ownerWidget, *dialogTemplate, proc));
    dialog->setWindowTitle(QString::fromWCharArray(dialogTemplate->caption));
    // The controls inherit this font. It must be the one the units below are measured on, or texts
    // would not fit their rectangles.
    dialog->setFont(dialogFont(dialogTemplate->fontPointSize));
    dialog->setSizeGripEnabled(false);
    // With an owner only that window and the ones above it are blocked; without one, the whole
    // application is.
    dialog->setWindowModality(ownerWidget != nullptr ? Qt::WindowModal : Qt::ApplicationModal);

    const DialogBaseUnits units = dialogBaseUnits(dialogTemplate->fontPointSize);
    // With units of 7 by 16 pixels, a table of 200 by 100 gives 200 * 7 / 4 = 350 by 100 * 16 / 8
    // = 200 pixels.
    const Rect client =
        dialogUnitsToPixels(units, 0, 0, dialogTemplate->width, dialogTemplate->height);
    dialog->setFixedSize(client.width(), client.height());
    for (std::size_t i = 0; i < dialogTemplate->itemCount; ++i) {
        createItem(dialog.get(), dialogTemplate->items[i], units);
    }

    // A nonzero answer asks for the focus on the first tab stop; 0 leaves the focus where the
    // procedure put it.
    if (dialog->deliver(kInitDialog, 0, 0) != 0) {
        if (Control* first = firstTabStop(dialog.get())) {
            first->widget->setFocus(Qt::TabFocusReason);
        }
    }
    // A procedure that called endDialog during kInitDialog skips the loop, and the dialog is never
    // shown.
    if (!dialog->ended) {
        QScreen* screen = ownerWidget != nullptr ? ownerWidget->screen() : nullptr;
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            // The available area leaves out panels and may not start at 0. For 1920 by 1040 at the
            // origin, a client of 350 by 200 goes to (785, 420).
            dialog->setGeometry(area.x() + (area.width() - client.width()) / 2,
                                area.y() + (area.height() - client.height()) / 2, client.width(),
                                client.height());
        }
        Dialog* raw = dialog.get();
        // A zero timer fires only when an event loop runs, here the one in exec(), so the hook
        // finds the dialog shown. With `raw` as its context, the timer is dropped if the dialog
        // goes first.
        QTimer::singleShot(0, raw, [raw] {
            const std::function<void(Dialog*)> hook = dialogShownHook();
            if (hook && !raw->ended) {
                hook(raw);
            }
        });
        // Set before exec(), since finishIfEnded ignores an endDialog while it is false; cleared
        // afterwards in case the loop ended some other way.
        dialog->looping = true;
        dialog->exec();
        dialog->looping = false;
    }
    return dialog->result;
}

void endDialog(Dialog* dialog, std::intptr_t result) {
    if (dialog == nullptr) {
        return;
    }
    // From inside a handler this only marks the dialog, and a later call before the loop ends
    // replaces the result. Outside one, as in the shown hook, depth is 0 and finishIfEnded leaves
    // the loop at once.
    dialog->ended = true;
    dialog->result = result;
    dialog->finishIfEnded();
}

Control* getDlgItem(Dialog* dialog, int id) {
    // kNoControlId is shared by the controls without an id, so looking it up would return an
    // arbitrary one. Where an id occurs twice, the first control created is found.
    if (dialog == nullptr || id == kNoControlId) {
        return nullptr;
    }
    for (const auto& control : dialog->controls) {
        if (control->id == id) {
            return control.get();
        }
    }
    return nullptr;
}

void setWindowText(Control* control, const std::wstring& text) {
    if (control == nullptr) {
        return;
    }
    const QString value = QString::fromStdWString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
        edit->setText(value);
        // setText leaves the cursor at the end, which would scroll a long text out of view; this
        // shows its beginning.
        edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(control->widget)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) {
        button->setText(value);
    }
}

std::wstring getWindowText(Control* control) {
    if (control == nullptr) {
        return {};
    }
    QString value;
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
        value = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(control->widget)) {
        value = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) {
        value = button->text();
    } else if (auto* field = dynamic_cast<HotkeyField*>(control->widget)) {
        value = QString::fromStdWString(field->shownText());
    }
    std::wstring text = value.toStdWString();
    // wchar_t is 32 bits wide on Linux, so the limit counts whole code points and the cut cannot
    // split a surrogate pair.
    if (text.size() > kMaxControlTextRead) {
        text.resize(kMaxControlTextRead);
    }
    return text;
}

void setCheck(Control* control, bool checked) {
    if (control == nullptr) {
        return;
    }
    if (auto* box = qobject_cast<QCheckBox*>(control->widget)) {
        box->setChecked(checked);
    }
}

bool getCheck(Control* control) {
    if (control == nullptr) {
        return false;
    }
    auto* box = qobject_cast<QCheckBox*>(control->widget);
    return box != nullptr && box->isChecked();
}

void setHotkeyRules(Control* control, unsigned invalidCombinations, unsigned addedModifiers) {
    if (control == nullptr) {
        return;
    }
    if (auto* field = dynamic_cast<HotkeyField*>(control->widget)) {
        field->setRules(invalidCombinations, addedModifiers);
    }
}

void setHotkey(Control* control, std::uint16_t word) {
    if (control == nullptr) {
        return;
    }
    if (auto* field = dynamic_cast<HotkeyField*>(control->widget)) {
        field->setWord(word);
    }
}

std::uint16_t getHotkey(Control* control) {
    if (control == nullptr) {
        return 0;
    }
    auto* field = dynamic_cast<HotkeyField*>(control->widget);
    return field != nullptr ? field->word() : 0;
}

// The new slider has no id, so getDlgItem cannot find it and the caller has to keep the returned
// pointer.
Control* createSlider(Dialog* dialog, int x, int y, int width, int height) {
    if (dialog == nullptr) {
        return nullptr;
    }
    auto* slider = new QSlider(Qt::Horizontal, dialog);
    slider->setRange(0, 100);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setSingleStep(1);
    slider->setPageStep(20);
    // Reachable by the mouse, not by Tab.
    slider->setFocusPolicy(Qt::ClickFocus);
    Control* control = addControl(dialog, kNoControlId, ControlKind::kSlider, 0, slider,
                                  {x, y, x + width, y + height});
    QObject::connect(slider, &QSlider::valueChanged, dialog, [dialog, slider, control](int value) {
        if (SliderGuard::active(slider)) {
            return;
        }
        // The position travels in the high half of wParam and the control in lParam: 40 is sent as
        // 40 << 16 = 0x280000. The procedure has to shift it back down.
        dialog->deliver(kHScroll, static_cast<WParam>(static_cast<std::uint32_t>(value) << 16),
                        reinterpret_cast<LParam>(control));
    });
    return control;
}

void setSliderPos(Control* control, std::int32_t position) {
    if (control == nullptr) {
        return;
    }
    if (auto* slider = qobject_cast<QSlider*>(control->widget)) {
        // The guard must outlive setValue, or the procedure would get kHScroll for a move the
        // program made itself.
        const SliderGuard guard(slider);
        slider->setValue(std::clamp(position, slider->minimum(), slider->maximum()));
    }
}

std::int32_t getSliderPos(Control* control) {
    if (control == nullptr) {
        return 0;
    }
    auto* slider = qobject_cast<QSlider*>(control->widget);
    return slider != nullptr ? slider->value() : 0;
}

void setDialogIcon(Dialog* dialog, int iconResourceId) {
    if (dialog != nullptr) {
        dialog->setWindowIcon(loadIconResource(iconResourceId));
    }
}

// ----- for tests -----

std::vector<ControlInfo> dialogControls(Dialog* dialog) {
    std::vector<ControlInfo> infos;
    if (dialog == nullptr) {
        return infos;
    }
    for (const auto& control : dialog->controls) {
        ControlInfo info;
        info.control = control.get();
        info.id = control->id;
        info.kind = control->kind;
        info.text = getWindowText(control.get());
        info.geometry = control->layout;
        const Qt::FocusPolicy policy = control->widget->focusPolicy();
        // Read from the widget as it is now, not from the table's style: StrongFocus includes
        // TabFocus, ClickFocus does not.
        info.tabStop = (policy & Qt::TabFocus) != 0;
        if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
            info.border = edit->hasFrame();
            info.masked = edit->echoMode() == QLineEdit::Password;
            // This cast relies on createItem making its edit fields as DigitsLineEdit; a plain
            // QLineEdit recorded as a control would break it.
            info.digitsOnly = static_cast<DigitsLineEdit*>(edit)->digitsOnly;
        } else {
            info.border =
                (control->style & kStyleBorder) != 0 && control->kind == ControlKind::kHotkey;
        }
        if (auto* button = qobject_cast<QPushButton*>(control->widget)) {
            info.defaultButton = button->isDefault();
        }
        // Asked relative to the dialog, so a control counts as visible even while the dialog
        // itself is not shown yet.
        info.visible = control->widget->isVisibleTo(dialog);
        infos.push_back(info);
    }
    return infos;
}

std::vector<Control*> dialogTabOrder(Dialog* dialog) {
    std::vector<Control*> order;
    Control* first = dialog != nullptr ? firstTabStop(dialog) : nullptr;
    if (first == nullptr) {
        return order;
    }
    QWidget* widget = first->widget;
    // Qt's focus chain is a ring, so the walk ends when it is back at the first tab stop. It also
    // passes the dialog and other widgets without a Control, which are left out.
    do {
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (Control* control = controlOfWidget(dialog, widget)) {
                order.push_back(control);
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != nullptr && widget != first->widget);
    return order;
}

Control* focusedControl(Dialog* dialog) {
    if (dialog == nullptr) {
        return nullptr;
    }
    // focusWidget() remembers the child last given the focus, so this also answers while the
    // dialog's window is not the active one.
    return controlOfWidget(dialog, dialog->focusWidget());
}

ControlKind controlKind(Control* control) {
    return control != nullptr ? control->kind : ControlKind::kLabel;
}

int controlId(Control* control) {
    return control != nullptr ? control->id : kNoControlId;
}

QWidget* dialogWidget(Dialog* dialog) {
    return dialog;
}

QWidget* controlWidget(Control* control) {
    return control != nullptr ? control->widget : nullptr;
}

}  // namespace platform
