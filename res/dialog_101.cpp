// Dialog resource 101: the settings dialog, Russian texts, positions in dialog units.
#include "res/dialog_101.h"

namespace {

using platform::ControlKind;
using platform::DialogItemTemplate;
using platform::kNoControlId;

// Describes the settings dialog as a constant table that the program's resource list hands out by
// address. Row order sets the tab order and position does not: Apply and Cancel at y 251 come
// before the hotkey field at y 116. Labels carry style 0, so Tab passes over them. The opacity
// label at y 100 has no control here, because its slider is placed by the pixel constants in the
// header; moving that row means changing those too.
constexpr unsigned kField =
    platform::kStyleTabStop | platform::kStyleBorder | platform::kStyleAutoHScroll;
// For controls without text entry; hotkey fields add the border themselves, and Apply adds the
// default style.
constexpr unsigned kTab = platform::kStyleTabStop;

// In tab order.
const DialogItemTemplate kItems[] = {
    {kNoControlId, ControlKind::kLabel, L"Сервер", 8, 10, 27, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Порт", 8, 28, 27, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Логин", 8, 46, 27, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Пароль", 8, 64, 26, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Кадров в секунду", 8, 82, 64, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Прозрачность (%)", 8, 100, 64, 8, 0},
    {kIdHost, ControlKind::kEdit, L"", 106, 4, 80, 14, kField},
    {kIdPort, ControlKind::kEdit, L"", 106, 22, 80, 14, kField},
    {kIdUsername, ControlKind::kEdit, L"", 106, 40, 80, 14, kField},
    {kIdPassword, ControlKind::kEdit, L"", 106, 58, 80, 14, kField | platform::kStylePassword},
    {kIdFreq, ControlKind::kEdit, L"", 106, 76, 80, 14, kField | platform::kStyleNumber},
    {kIdProxyIE, ControlKind::kCheckBox, L"Использовать прокси системы", 9, 180, 150, 8, kTab},
    {kIdMaxSize, ControlKind::kCheckBox, L"Максимальное качество", 9, 198, 150, 8, kTab},
    {kIdAutostart, ControlKind::kCheckBox, L"Автозагрузка", 9, 216, 150, 8, kTab},
    {kIdApply, ControlKind::kPushButton, L"Применить", 55, 251, 50, 14,
     kTab | platform::kStyleDefault},
    {kIdCancel, ControlKind::kPushButton, L"Отмена", 112, 251, 50, 14, kTab},
    {kNoControlId, ControlKind::kLabel, L"Свернуть/показать", 8, 119, 70, 14, 0},
    {kIdHotkey, ControlKind::kHotkey, L"", 103, 116, 83, 14, kTab | platform::kStyleBorder},
    {kIdAlwaysTop, ControlKind::kCheckBox, L"Поверх всех окон", 9, 234, 150, 8, kTab},
    {kNoControlId, ControlKind::kLabel, L"Смена камеры (сек)", 8, 140, 73, 11, 0},
    {kIdSwitchingTime, ControlKind::kEdit, L"", 103, 138, 83, 14, kField | platform::kStyleNumber},
    {kNoControlId, ControlKind::kLabel, L"Остановить смену камер", 8, 159, 94, 14, 0},
    {kIdHotkeySwitching, ControlKind::kHotkey, L"", 103, 156, 83, 14,
     kTab | platform::kStyleBorder},
};

}  // namespace

// The header's extern declaration gives this const object external linkage, which the resource
// list needs to refer to it. The fields end at 186 (106 + 80, 103 + 83), inside the width of 190.
const platform::DialogTemplate settingsDialogTemplate{
    kSettingsDialogId, L" ", 190, 274, 8, true, kItems, sizeof(kItems) / sizeof(kItems[0]),
};
