/*
 * Turns key events into a hotkey word and draws that word as text. event() claims a key before
 * shortcuts can take it, so it arrives in keyPressEvent, where a modifier alone only changes
 * pendingModifiers_, while any other key that virtualKeyOfEvent knows is joined with its flags,
 * passed through applyHotkeyRules and stored by setWord. paintEvent draws what shownText picks:
 * the held modifiers if there are any, else the stored word. Enter and Esc without modifiers are
 * left to the parent.
 */
#include "platform/hotkey_field.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "platform/virtual_keys.h"

namespace platform {

namespace {

// Carries over Shift, Control and Alt alone; kHotkeyFlagExtended is not set from a key event.
std::uint16_t flagsOfModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint16_t flags = 0;
    if (modifiers & Qt::ShiftModifier) {
        flags |= kHotkeyFlagShift;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= kHotkeyFlagControl;
    }
    if (modifiers & Qt::AltModifier) {
        flags |= kHotkeyFlagAlt;
    }
    return flags;
}

// The flag a modifier key itself stands for; 0 for any other key.
std::uint16_t flagOfModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
            return kHotkeyFlagShift;
        case Qt::Key_Control:
            return kHotkeyFlagControl;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return kHotkeyFlagAlt;
        default:
            return 0;
    }
}

// Wider than flagOfModifierKey: Meta, Super, Hyper and the lock keys have no flag there, yet count
// here, so pressing one alone never replaces the stored word.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

// Keys that keep their dialog meaning when pressed without modifiers: Enter clicks the
// default button, Esc is the dialog's cancel command.
bool isDialogKey(const QKeyEvent& event) {
    // Masking drops the keypad modifier, so the keypad's Enter still counts as pressed without
    // modifiers.
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (held != Qt::NoModifier) {
        return false;
    }
    const int key = event.key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

unsigned virtualKeyOfEvent(const QKeyEvent& event) {
    // A keysym decides alone: if it maps to 0 the Qt key is not tried.
    if (event.nativeVirtualKey() != 0) {
        return virtualKeyFromKeysym(event.nativeVirtualKey());
    }
    const int key = event.key();
    // The ranges rely on Qt's key values being consecutive: Key_D gives 0x41 + 3 = 0x44, and F5
    // further down gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return 0x41 + static_cast<unsigned>(key - Qt::Key_A);
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return 0x30 + static_cast<unsigned>(key - Qt::Key_0);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return 0x70 + static_cast<unsigned>(key - Qt::Key_F1);
    }
    return 0;
}

HotkeyField::HotkeyField(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // With an input method on, keys could be taken for composing text and not arrive as plain key
    // presses.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
}

void HotkeyField::setWord(std::uint16_t word) {
    word_ = word;
    // Held modifiers would hide the new word, since shownText prefers them.
    pendingModifiers_ = 0;
    update();
}

// Applies to keys pressed from now on; the stored word is not checked again, nor is one given to
// setWord.
void HotkeyField::setRules(unsigned invalidCombinations, unsigned addedModifiers) {
    invalidCombinations_ = invalidCombinations;
    addedModifiers_ = addedModifiers;
}

std::wstring HotkeyField::shownText() const {
    if (pendingModifiers_ != 0) {
        return modifierPrefix(pendingModifiers_);
    }
    return hotkeyText(word_);
}

bool HotkeyField::event(QEvent* event) {
    // Keys the field captures must not be taken by shortcuts first (a button's mnemonic,
    // a window's shortcut).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (!isDialogKey(*keyEvent)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void HotkeyField::keyPressEvent(QKeyEvent* event) {
    if (isDialogKey(*event)) {
        // An ignored key event goes on to the parent widget, which is how the dialog gets Enter
        // and Esc.
        event->ignore();
        return;
    }
    const int key = event->key();
    if (isModifierKey(key)) {
        // The key's own flag is added so the result does not depend on whether the event's
        // modifiers already include the key going down.
        pendingModifiers_ = flagsOfModifiers(event->modifiers()) | flagOfModifierKey(key);
        update();
        event->accept();
        return;
    }
    const std::uint16_t flags = flagsOfModifiers(event->modifiers());
    if (key == Qt::Key_Backspace && flags == 0) {
        // Backspace alone empties the field.
        setWord(0);
        event->accept();
        return;
    }
    const unsigned virtualKey = virtualKeyOfEvent(*event);
    // A key no hotkey can hold is swallowed and the word stays as it was.
    if (virtualKey == 0) {
        event->accept();
        return;
    }
    // Shift+F5 gives (0x01 << 8) | 0x74 = 0x0174.
    const auto word = static_cast<std::uint16_t>((flags << 8) | virtualKey);
    setWord(applyHotkeyRules(word, invalidCombinations_, addedModifiers_));
    event->accept();
}

void HotkeyField::keyReleaseEvent(QKeyEvent* event) {
    // Once a key is captured pendingModifiers_ is 0, so letting go of the modifiers afterwards
    // leaves the word alone.
    if (pendingModifiers_ != 0 && isModifierKey(event->key())) {
        // The released key's flag is taken out explicitly. With Ctrl and Shift held, releasing
        // Shift leaves 0x03 & ~0x01 = 0x02, shown as "Ctrl+".
        pendingModifiers_ = static_cast<std::uint16_t>(flagsOfModifiers(event->modifiers()) &
                                                       ~flagOfModifierKey(event->key()));
        update();
    }
    event->accept();
}

void HotkeyField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void HotkeyField::focusOutEvent(QFocusEvent* event) {
    // The releases will go to another widget, so held modifiers would otherwise stay on show.
    pendingModifiers_ = 0;
    QWidget::focusOutEvent(event);
    update();
}

void HotkeyField::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void HotkeyField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    const QRect box = rect();
    painter.fillRect(box, colours.color(isEnabled() ? QPalette::Base : QPalette::Window));
    // The one-pixel border of a bordered field.
    painter.setPen(colours.color(QPalette::WindowText));
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
    // hence the -1.
    painter.drawRect(box.adjusted(0, 0, -1, -1));

    const QString text = QString::fromStdWString(shownText());
    const QFontMetrics metrics(font());
    const int left = 3;
    // Centres ascent plus descent: height 20, ascent 11 and descent 3 give 14, so the text spans 3
    // to 17.
    const int baseline = (box.height() + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(colours.color(QPalette::Text));
    painter.drawText(left, baseline, text);
    if (hasFocus()) {
        const int caretX = left + metrics.horizontalAdvance(text);
        painter.drawLine(caretX, baseline - metrics.ascent() + 1, caretX,
                         baseline + metrics.descent());
    }
}

}  // namespace platform
