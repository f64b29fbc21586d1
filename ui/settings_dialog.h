// The settings dialog: opened modally, filled from the settings, applied or cancelled.
#pragma once

#include "platform/types.h"

// Runs dialog 101 modally unless one is open; returns when it has closed.
void openSettingsDialog();
platform::LResult settingsDialogProc(platform::Dialog* dialog, unsigned message,
                                     platform::WParam wParam, platform::LParam lParam);
void initSettingsDialog(platform::Dialog* dialog);
void closeSettingsDialog();
void applySettings();
