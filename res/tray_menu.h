// Menu resource "TRAYMENU": the notification-area icon's menu.
#pragma once

#include "platform/menu.h"

extern const platform::MenuResource trayMenuResource;
