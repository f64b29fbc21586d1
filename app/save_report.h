// Failed saves of the settings file, told to the user: on every failed Apply, once a run for
// the saves nobody asked for (a settings file found at start that cannot be saved counts as
// one), and in the log alone at exit, where a message would go with the program.
#pragma once

#include <string>

#include "platform/tray.h"
#include "settings/settings.h"

enum class SaveOccasion { kApply, kUnasked, kExit };

// "Настройки не сохранены: ‹path›: ‹the system's text for error›".
std::wstring saveFailureText(const std::wstring& path, int error);

// Tells a failed save as `occasion` wants it, through a message of `trayIcon` or the box that
// stands in for it, and logs a line for each failure; a save written in place is logged as not
// safe against a crash.
void reportSave(const SaveResult& result, const std::wstring& path, SaveOccasion occasion,
                const platform::NotifyIconData& trayIcon);

// At start: a settings file that cannot be saved (the file read-only, or none and its folder
// takes none) is told as an unasked save's failure would be. Nothing is written.
void reportUnsavableSettings(const std::wstring& path, const platform::NotifyIconData& trayIcon);
