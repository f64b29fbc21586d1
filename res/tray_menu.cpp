// Menu resource "TRAYMENU": the notification-area icon's menu.
#include "platform/menu.h"

namespace platform {

namespace {

using Row = MenuResourceRow;

const Row kTrayMenuRows[] = {
    {Row::kPopup, 0, 0, L"Tray"},     {Row::kItem, 1, 3, L"Обновить список камер"},
    {Row::kItem, 1, 1, L"Настройки"}, {Row::kSeparator, 1, 0, L""},
    {Row::kItem, 1, 2, L"Выход"},
};

}  // namespace

const MenuResource trayMenuResource{L"TRAYMENU", kTrayMenuRows,
                                    sizeof(kTrayMenuRows) / sizeof(kTrayMenuRows[0])};

}  // namespace platform
