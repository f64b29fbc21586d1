// Windows: the dialogs are the executable's dialog resources (res/ovisto.rc), run by the
// system's dialog manager. A Dialog* is the dialog's HWND and a Control* a control's HWND;
// the program's procedure is kept with the dialog (DWLP_USER) and sees the four messages the
// layer promises, with the system's own numbers and parameters.
#include "platform/dialog.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <iterator>

#include "platform/dialog_impl.h"
#include "platform/win32.h"

namespace platform {

static_assert(kInitDialog == WM_INITDIALOG && kCommand == WM_COMMAND && kClose == WM_CLOSE &&
              kHScroll == WM_HSCROLL);
static_assert(kHotkeyFlagShift == HOTKEYF_SHIFT && kHotkeyFlagControl == HOTKEYF_CONTROL &&
              kHotkeyFlagAlt == HOTKEYF_ALT && kHotkeyFlagExtended == HOTKEYF_EXT);
static_assert(kHotkeyCombNone == HKCOMB_NONE && kHotkeyCombS == HKCOMB_S &&
              kHotkeyCombC == HKCOMB_C && kHotkeyCombA == HKCOMB_A && kHotkeyCombSC == HKCOMB_SC &&
              kHotkeyCombSA == HKCOMB_SA && kHotkeyCombCA == HKCOMB_CA &&
              kHotkeyCombSCA == HKCOMB_SCA);

namespace {

// Looks, from the modal loop, for the moment the dialog is on the screen (the dialog manager
// shows it once its queue is first empty), to call the shown hook.
constexpr UINT_PTR kShownTimer = 0x4F56;

HWND handleOf(Dialog* dialog) {
    return reinterpret_cast<HWND>(dialog);
}
HWND handleOf(Control* control) {
    return reinterpret_cast<HWND>(control);
}
Dialog* dialogOf(HWND hwnd) {
    return reinterpret_cast<Dialog*>(hwnd);
}
Control* controlOf(HWND hwnd) {
    return reinterpret_cast<Control*>(hwnd);
}

void initCommonControls() {
    static const bool done = [] {
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                     ICC_HOTKEY_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&classes) != FALSE;
    }();
    (void)done;
}

// A window class name as the control reports it: common controls 6 may give its classes a
// version in front ("6.0.0.0!msctls_hotkey32").
bool classIs(HWND hwnd, const wchar_t* name) {
    wchar_t buffer[128] = {};
    if (GetClassNameW(hwnd, buffer, static_cast<int>(std::size(buffer))) == 0) {
        return false;
    }
    const wchar_t* own = std::wcsrchr(buffer, L'!');
    return lstrcmpiW(own != nullptr ? own + 1 : buffer, name) == 0;
}

LONG styleOf(HWND hwnd) {
    return GetWindowLongW(hwnd, GWL_STYLE);
}

HICON loadIcon(int resourceId, int metric) {
    const int size = GetSystemMetrics(metric);
    return static_cast<HICON>(LoadImageW(moduleInstance(), MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

// The hotkey field's rule, applied to each key the field takes. Not the control's own rule
// (HKM_SETRULES): controls differ in it, some putting the added modifiers in place of those
// held instead of beside them; this is the rule of hotkey_word.h, as on every platform.
constexpr UINT_PTR kHotkeyRuleSubclass = 0x4F57;

LRESULT CALLBACK hotkeyRuleProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR rules) {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, hotkeyRuleProc, kHotkeyRuleSubclass);
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    // A key may come as its key message and again as its character: each makes the field
    // take the combination anew.
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
        const auto word = static_cast<std::uint16_t>(SendMessageW(hwnd, HKM_GETHOTKEY, 0, 0));
        if ((word & 0xFF) != 0) {
            const std::uint16_t ruled = applyHotkeyRules(word, LOWORD(rules), HIWORD(rules));
            if (ruled != word) {
                SendMessageW(hwnd, HKM_SETHOTKEY, ruled, 0);
            }
        }
    }
    return result;
}

INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    }
    const auto proc = reinterpret_cast<DialogProc>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (proc == nullptr) {
        return FALSE;  // the messages before WM_INITDIALOG
    }
    switch (message) {
        case WM_INITDIALOG: {
            const LResult focusFirst = proc(dialogOf(hwnd), kInitDialog, wParam, 0);
            SetTimer(hwnd, kShownTimer, USER_TIMER_MINIMUM, nullptr);
            return focusFirst != 0 ? TRUE : FALSE;
        }
        case WM_COMMAND:
            proc(dialogOf(hwnd), kCommand, wParam, lParam);
            return TRUE;
        case WM_CLOSE:
            // The procedure decides: the dialog stays until it calls endDialog (unhandled, the
            // dialog manager would turn it into the cancel command).
            proc(dialogOf(hwnd), kClose, 0, 0);
            return TRUE;
        case WM_HSCROLL:
            proc(dialogOf(hwnd), kHScroll, wParam, lParam);
            return TRUE;
        case WM_TIMER:
            if (wParam != kShownTimer) {
                return FALSE;
            }
            if (IsWindowVisible(hwnd)) {
                KillTimer(hwnd, kShownTimer);
                const std::function<void(Dialog*)> hook = dialogShownHook();
                if (hook) {
                    hook(dialogOf(hwnd));
                }
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

DialogBaseUnits dialogBaseUnits(int fontPointSize) {
    // As the dialog manager measures a dialog's font: the sample's average width and the
    // font's height.
    HDC screen = GetDC(nullptr);
    LOGFONTW face{};
    face.lfHeight = -MulDiv(fontPointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(face.lfFaceName, L"MS Shell Dlg", LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&face);
    HGDIOBJ before = SelectObject(screen, font);
    SIZE sample{};
    GetTextExtentPoint32W(screen, kAverageWidthSample, kAverageWidthSampleLength, &sample);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, before);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return {averageCharacterWidth(sample.cx), metrics.tmHeight};
}

std::intptr_t dialogBox(Instance, int templateId, Window* owner, DialogProc proc) {
    initCommonControls();
    // The resource is looked up by the dialog manager itself: -1 when there is none.
    return DialogBoxParamW(moduleInstance(), MAKEINTRESOURCEW(templateId), windowHandle(owner),
                           dialogProc, reinterpret_cast<LPARAM>(proc));
}

void endDialog(Dialog* dialog, std::intptr_t result) {
    if (dialog != nullptr) {
        EndDialog(handleOf(dialog), result);
    }
}

Control* getDlgItem(Dialog* dialog, int id) {
    if (dialog == nullptr || id == kNoControlId) {
        return nullptr;
    }
    return controlOf(GetDlgItem(handleOf(dialog), id));
}

void setWindowText(Control* control, const std::wstring& text) {
    if (control != nullptr) {
        SetWindowTextW(handleOf(control), text.c_str());
    }
}

std::wstring getWindowText(Control* control) {
    if (control == nullptr) {
        return {};
    }
    wchar_t buffer[kMaxControlTextRead + 1] = {};
    const int length =
        GetWindowTextW(handleOf(control), buffer, static_cast<int>(std::size(buffer)));
    return std::wstring(buffer, static_cast<std::size_t>(std::max(length, 0)));
}

void setCheck(Control* control, bool checked) {
    if (control != nullptr) {
        SendMessageW(handleOf(control), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

bool getCheck(Control* control) {
    return control != nullptr && SendMessageW(handleOf(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setHotkeyRules(Control* control, unsigned invalidCombinations, unsigned addedModifiers) {
    if (control == nullptr) {
        return;
    }
    HWND field = handleOf(control);
    // The control's own rule is off; the field keeps to ours (hotkeyRuleProc).
    SendMessageW(field, HKM_SETRULES, 0, 0);
    SetWindowSubclass(field, hotkeyRuleProc, kHotkeyRuleSubclass,
                      MAKELONG(invalidCombinations, addedModifiers));
}

void setHotkey(Control* control, std::uint16_t word) {
    if (control != nullptr) {
        SendMessageW(handleOf(control), HKM_SETHOTKEY, word, 0);
    }
}

std::uint16_t getHotkey(Control* control) {
    if (control == nullptr) {
        return 0;
    }
    return static_cast<std::uint16_t>(SendMessageW(handleOf(control), HKM_GETHOTKEY, 0, 0));
}

Control* createSlider(Dialog* dialog, int x, int y, int width, int height) {
    if (dialog == nullptr) {
        return nullptr;
    }
    initCommonControls();
    HWND slider =
        CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD | WS_VISIBLE | TBS_AUTOTICKS, x, y, width,
                        height, handleOf(dialog), nullptr, moduleInstance(), nullptr);
    if (slider == nullptr) {
        return nullptr;
    }
    // The control's own range; a tick at every value.
    SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    SendMessageW(slider, TBM_SETTICFREQ, 1, 0);
    return controlOf(slider);
}

void setSliderPos(Control* control, std::int32_t position) {
    if (control != nullptr) {
        HWND slider = handleOf(control);
        const auto low = static_cast<std::int32_t>(SendMessageW(slider, TBM_GETRANGEMIN, 0, 0));
        const auto high = static_cast<std::int32_t>(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0));
        SendMessageW(slider, TBM_SETPOS, TRUE, std::clamp(position, low, high));
    }
}

std::int32_t getSliderPos(Control* control) {
    if (control == nullptr) {
        return 0;
    }
    return static_cast<std::int32_t>(SendMessageW(handleOf(control), TBM_GETPOS, 0, 0));
}

void setDialogIcon(Dialog* dialog, int iconResourceId) {
    if (dialog == nullptr) {
        return;
    }
    if (HICON icon = loadIcon(iconResourceId, SM_CXICON)) {
        SendMessageW(handleOf(dialog), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
}

// ----- for tests -----

std::vector<ControlInfo> dialogControls(Dialog* dialog) {
    std::vector<ControlInfo> infos;
    if (dialog == nullptr) {
        return infos;
    }
    HWND owner = handleOf(dialog);
    // The dialog manager puts each control below the ones made before it.
    for (HWND child = GetWindow(owner, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        ControlInfo info;
        info.control = controlOf(child);
        info.id = controlId(info.control);
        info.kind = controlKind(info.control);
        info.text = getWindowText(info.control);
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&r), 2);
        info.geometry = {r.left, r.top, r.right, r.bottom};
        const LONG style = styleOf(child);
        const LONG exStyle = GetWindowLongW(child, GWL_EXSTYLE);
        info.tabStop = (style & WS_TABSTOP) != 0;
        info.border = (style & WS_BORDER) != 0 || (exStyle & WS_EX_CLIENTEDGE) != 0;
        if (info.kind == ControlKind::kEdit) {
            info.masked = SendMessageW(child, EM_GETPASSWORDCHAR, 0, 0) != 0;
            info.digitsOnly = (style & ES_NUMBER) != 0;
        }
        info.defaultButton =
            info.kind == ControlKind::kPushButton && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        info.visible = (style & WS_VISIBLE) != 0;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<Control*> dialogTabOrder(Dialog* dialog) {
    std::vector<Control*> order;
    if (dialog == nullptr) {
        return order;
    }
    HWND owner = handleOf(dialog);
    HWND first = nullptr;
    for (HWND child = GetWindow(owner, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = styleOf(child);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
            first = child;
            break;
        }
    }
    // As Tab goes, round to the first again; no more steps than the dialog has controls.
    int bound = 0;
    for (HWND child = GetWindow(owner, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        ++bound;
    }
    for (HWND at = first; at != nullptr && bound-- > 0;) {
        order.push_back(controlOf(at));
        at = GetNextDlgTabItem(owner, at, FALSE);
        if (at == first) {
            break;
        }
    }
    return order;
}

Control* focusedControl(Dialog* dialog) {
    if (dialog == nullptr) {
        return nullptr;
    }
    HWND owner = handleOf(dialog);
    HWND focus = GetFocus();
    // A control's own child (none of ours has one) counts as the control.
    while (focus != nullptr && GetParent(focus) != owner) {
        focus = IsChild(owner, focus) ? GetParent(focus) : nullptr;
    }
    return controlOf(focus);
}

ControlKind controlKind(Control* control) {
    HWND hwnd = handleOf(control);
    if (hwnd == nullptr || classIs(hwnd, L"Static")) {
        return ControlKind::kLabel;
    }
    if (classIs(hwnd, L"Edit")) {
        return ControlKind::kEdit;
    }
    if (classIs(hwnd, HOTKEY_CLASSW)) {
        return ControlKind::kHotkey;
    }
    if (classIs(hwnd, TRACKBAR_CLASSW)) {
        return ControlKind::kSlider;
    }
    if (classIs(hwnd, L"Button")) {
        const LONG type = styleOf(hwnd) & BS_TYPEMASK;
        return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ? ControlKind::kCheckBox
                                                              : ControlKind::kPushButton;
    }
    return ControlKind::kLabel;
}

int controlId(Control* control) {
    if (control == nullptr) {
        return kNoControlId;
    }
    // The resource's "no id" reads as 0xFFFF where ids are 16 bits; the slider has none (0).
    const int id = GetDlgCtrlID(handleOf(control));
    return id == 0 || id == -1 || id == 0xFFFF ? kNoControlId : id;
}

}  // namespace platform
