// Menu resource "TRAYMENU": the notification-area icon's menu.
#include "res/tray_menu.h"

namespace {

using Row = platform::MenuResourceRow;

// Holds the tray menu as flat rows under one popup; the command numbers 3, 1, 2 differ from
// display order.
const Row kTrayMenuRows[] = {
    {Row::kPopup, 0, 0, L"Tray"},     {Row::kItem, 1, 3, L"Обновить список камер"},
    {Row::kItem, 1, 1, L"Настройки"}, {Row::kSeparator, 1, 0, L""},
    {Row::kItem, 1, 2, L"Выход"},
};

}  // namespace

// The row count follows the array when rows change.
const platform::MenuResource trayMenuResource{L"TRAYMENU", kTrayMenuRows,
                                              sizeof(kTrayMenuRows) / sizeof(kTrayMenuRows[0])};
