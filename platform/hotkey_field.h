// A field that shows and captures one key with its modifiers as a hotkey word
// (hotkey_word.h).
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "platform/hotkey_word.h"

class QKeyEvent;

namespace platform {

// The virtual-key code of a key event: from its X keysym where the platform gives one, else
// from the Qt key for letters, digits and F-keys; 0 for a key a hotkey cannot hold.
unsigned virtualKeyOfEvent(const QKeyEvent& event);

class HotkeyField : public QWidget {
  public:
    explicit HotkeyField(QWidget* parent);

    void setWord(std::uint16_t word);
    std::uint16_t word() const { return word_; }
    void setRules(unsigned invalidCombinations, unsigned addedModifiers);
    // What the field shows now (while modifiers are held alone, those modifiers).
    std::wstring shownText() const;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::uint16_t word_ = 0;
    unsigned invalidCombinations_ = 0;
    unsigned addedModifiers_ = 0;
    // Modifier flags held down without a key yet; shown in place of the word.
    std::uint16_t pendingModifiers_ = 0;
};

}  // namespace platform
