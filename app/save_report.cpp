#include "app/save_report.h"

#include "app/log_writer.h"
#include "platform/tray.h"
#include "settings/text_codec.h"

namespace {

// The title of the tray's message and the caption of the box that stands in for it.
constexpr const wchar_t* kMessageTitle = L"Ovisto: настройки";

// An unasked save's failure is told once a run: the user learns of it without being told
// again every time it recurs.
bool unaskedTold = false;

// Whatever logLevel is, as logAlways writes it (that one's unit is the application object's,
// which reports through this one).
void logLine(std::string line) {
    line += '\n';
    standardOutputLog().push(line);
}

std::string logText(const std::wstring& path, int error) {
    return toFileName(path) + ": " + toUtf8(systemErrorText(error));
}

void tell(const std::string& what, const std::wstring& path, int error,
          const platform::NotifyIconData& trayIcon) {
    const platform::MessageWay way =
        platform::notifyIconMessage(trayIcon, kMessageTitle, saveFailureText(path, error));
    logLine(
        what + logText(path, error) +
        (way == platform::MessageWay::kTray ? " (told in the tray)" : " (told in a message box)"));
}

}  // namespace

std::wstring saveFailureText(const std::wstring& path, int error) {
    return L"Настройки не сохранены: " + path + L": " + systemErrorText(error);
}

void reportSave(const SaveResult& result, const std::wstring& path, SaveOccasion occasion,
                const platform::NotifyIconData& trayIcon) {
    if (result.saved()) {
        if (result.inPlace) {
            logLine("Settings written in place, not safe against a crash: " + toFileName(path));
        }
        return;
    }
    switch (occasion) {
        case SaveOccasion::kExit:
            logLine("Settings not saved at exit: " + logText(path, result.error));
            return;
        case SaveOccasion::kUnasked:
            if (unaskedTold) {
                logLine("Settings not saved: " + logText(path, result.error));
                return;
            }
            unaskedTold = true;
            break;
        case SaveOccasion::kApply:
            break;
    }
    tell("Settings not saved: ", path, result.error, trayIcon);
}

void reportUnsavableSettings(const std::wstring& path, const platform::NotifyIconData& trayIcon) {
    const int error = settingsSaveRefusal(path);
    if (error == 0 || unaskedTold) {
        return;
    }
    unaskedTold = true;
    tell("Settings cannot be saved: ", path, error, trayIcon);
}
