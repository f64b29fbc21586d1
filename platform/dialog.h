// Modal dialogs built from a dialog table, and the controls they hold.
//
// A dialog table gives the dialog's size and its controls in dialog units: a horizontal unit
// is a quarter of the dialog font's average character width, a vertical unit an eighth of its
// height. The dialog procedure gets kInitDialog before the dialog is shown, kClose for the
// close box and Alt+F4, kCommand with a control's id for button and check-box clicks (Enter
// clicks the default button; Esc sends command 2), and kHScroll when the user moves a slider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/hotkey_word.h"
#include "platform/types.h"

class QWidget;

namespace platform {

using DialogProc = LResult (*)(Dialog* dialog, unsigned message, WParam wParam, LParam lParam);

enum class ControlKind { kLabel, kEdit, kCheckBox, kPushButton, kHotkey, kSlider };

// Style bits of a control row.
inline constexpr unsigned kStyleTabStop = 0x01;
inline constexpr unsigned kStyleBorder = 0x02;
inline constexpr unsigned kStyleAutoHScroll = 0x04;
inline constexpr unsigned kStylePassword = 0x08;  // characters masked
inline constexpr unsigned kStyleNumber = 0x10;    // only digits can be typed
inline constexpr unsigned kStyleDefault = 0x20;   // the default push button

// A control without an id.
inline constexpr int kNoControlId = -1;

struct DialogItemTemplate {
    int id = kNoControlId;
    ControlKind kind = ControlKind::kLabel;
    const wchar_t* text = L"";
    int x = 0;  // dialog units
    int y = 0;
    int width = 0;
    int height = 0;
    unsigned style = 0;
};

struct DialogTemplate {
    int id = 0;
    const wchar_t* caption = L"";
    int width = 0;  // dialog units, the client area
    int height = 0;
    int fontPointSize = 8;  // of the desktop's default sans-serif family
    bool topmost = false;
    const DialogItemTemplate* items = nullptr;  // in tab order
    std::size_t itemCount = 0;
};

// The program's dialog tables. The program defines them with its resources (res/); the
// layer only looks them up.
std::span<const DialogTemplate* const> programDialogTemplates();

// The dialog table of that number among the program's resources; null when none.
const DialogTemplate* findDialogTemplate(int id);

// Average character width and height of a dialog font, the base of dialog units.
struct DialogBaseUnits {
    int averageWidth = 0;
    int height = 0;
};
DialogBaseUnits dialogBaseUnits(int fontPointSize);
// Dialog units to pixels, rounded to the nearest pixel.
Rect dialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);

// Runs the dialog modally to `owner` (centred on the owner's screen) and returns the result
// given to endDialog, once endDialog has been called and the handler that called it has
// returned. -1 when there is no such dialog table.
std::intptr_t dialogBox(Instance instance, int templateId, Window* owner, DialogProc proc);
void endDialog(Dialog* dialog, std::intptr_t result);

// The control of that id; null when the dialog has none.
Control* getDlgItem(Dialog* dialog, int id);

// Text of a field, label, check box or button.
inline constexpr std::size_t kMaxControlTextRead = 1023;
void setWindowText(Control* control, const std::wstring& text);
// At most the first kMaxControlTextRead characters.
std::wstring getWindowText(Control* control);

void setCheck(Control* control, bool checked);
bool getCheck(Control* control);

// Hotkey field, holding a hotkey word (hotkey_word.h).
// A key pressed with one of the `invalidCombinations` gets `addedModifiers` (hotkey flags).
void setHotkeyRules(Control* control, unsigned invalidCombinations, unsigned addedModifiers);
void setHotkey(Control* control, std::uint16_t word);
std::uint16_t getHotkey(Control* control);

// A horizontal slider, range 0..100 with a tick at every value, at (x, y) of the dialog's
// client area in pixels, visible, without an id, not a tab stop.
Control* createSlider(Dialog* dialog, int x, int y, int width, int height);
// Clamped to the slider's range.
void setSliderPos(Control* control, std::int32_t position);
std::int32_t getSliderPos(Control* control);

// The dialog's window icon from an icon resource.
void setDialogIcon(Dialog* dialog, int iconResourceId);

// ----- for tests -----

// Called on the UI thread once the dialog's modal loop runs (shown, focus placed), before
// any input; an empty function removes it.
void setDialogShownHook(std::function<void(Dialog*)> hook);

struct ControlInfo {
    Control* control = nullptr;
    int id = kNoControlId;
    ControlKind kind = ControlKind::kLabel;
    std::wstring text;
    Rect geometry;  // the table's rectangle, client pixels of the dialog (a check box's
                    // widget may be taller, around the same middle)
    bool tabStop = false;
    bool border = false;
    bool masked = false;
    bool digitsOnly = false;
    bool defaultButton = false;
    bool visible = false;
};

// The controls in creation order (the table's rows, then created ones such as a slider).
std::vector<ControlInfo> dialogControls(Dialog* dialog);
// The tab stops in the order Tab visits them, from the first one.
std::vector<Control*> dialogTabOrder(Dialog* dialog);
// The control that has the keyboard focus; null when none of them has it.
Control* focusedControl(Dialog* dialog);
ControlKind controlKind(Control* control);
int controlId(Control* control);

// The widgets, for input made the way the window system would deliver it.
QWidget* dialogWidget(Dialog* dialog);
QWidget* controlWidget(Control* control);

}  // namespace platform
