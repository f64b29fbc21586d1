// The settings dialog: its fields filled from the settings, Apply and Cancel.
#include "ui/settings_dialog.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/ovisto_app.h"
#include "app/save_report.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "net/worker_shared.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "res/dialog_101.h"
#include "settings/settings.h"
#include "ui/autostart.h"
#include "ui/hotkey_registration.h"
#include "ui/main_window_opacity.h"

namespace {

constexpr int kLargeIcon = 102;

// A keypress of a field with no modifier, or with Shift alone, gets Alt added.
constexpr unsigned kRefusedCombinations = platform::kHotkeyCombNone | platform::kHotkeyCombS;
constexpr unsigned kAddedModifier = platform::kHotkeyFlagAlt;

// Seconds beyond this would leave the 32-bit millisecond range; they are held at it.
constexpr std::int32_t kMaxSwitchingSeconds = 2147483;

std::int32_t switchingMilliseconds(std::int32_t seconds) {
    return std::clamp(seconds, -kMaxSwitchingSeconds, kMaxSwitchingSeconds) * 1000;
}

}  // namespace

void openSettingsDialog() {
    if (theApp->settingsDialog.load() != nullptr) {
        return;
    }
    platform::dialogBox(theApp->instance, kSettingsDialogId, theApp->mainWindow,
                        settingsDialogProc);
    // The controls went with the dialog.
    theApp->dialogControls = {};
}

platform::LResult settingsDialogProc(platform::Dialog* dialog, unsigned message,
                                     platform::WParam wParam, platform::LParam) {
    switch (message) {
        case platform::kInitDialog:
            initSettingsDialog(dialog);
            return 1;
        case platform::kClose:
            closeSettingsDialog();
            return 0;
        case platform::kCommand:
            if (wParam == static_cast<platform::WParam>(kIdApply)) {
                applySettings();
            } else if (wParam == static_cast<platform::WParam>(kIdCancel)) {
                closeSettingsDialog();
            }
            // Anything else, the cancel command Esc sends included, is ignored: Esc does not
            // close the dialog.
            return 0;
        case platform::kHScroll:
            // A live preview; alpha changes only on Apply.
            applyTransparency(platform::getSliderPos(theApp->dialogControls.slider));
            return 0;
        default:
            return 0;
    }
}

void initSettingsDialog(platform::Dialog* dialog) {
    OvistoApp& app = *theApp;
    OvistoApp::DialogControls& controls = app.dialogControls;

    app.settingsDialog = dialog;
    controls.host = platform::getDlgItem(dialog, kIdHost);
    controls.port = platform::getDlgItem(dialog, kIdPort);
    controls.username = platform::getDlgItem(dialog, kIdUsername);
    controls.password = platform::getDlgItem(dialog, kIdPassword);
    controls.freq = platform::getDlgItem(dialog, kIdFreq);
    controls.alwaysTop = platform::getDlgItem(dialog, kIdAlwaysTop);
    controls.switchingTime = platform::getDlgItem(dialog, kIdSwitchingTime);
    controls.hotkey = platform::getDlgItem(dialog, kIdHotkey);

    // While the dialog is open the global hotkeys are off, so the fields can capture the
    // same combinations.
    platform::setHotkeyRules(controls.hotkey, kRefusedCombinations, kAddedModifier);
    platform::setHotkey(controls.hotkey, app.settings.hotkey);
    unregisterHotkey(kHotkeyToggleWindow);

    controls.hotkeySwitching = platform::getDlgItem(dialog, kIdHotkeySwitching);
    platform::setHotkeyRules(controls.hotkeySwitching, kRefusedCombinations, kAddedModifier);
    platform::setHotkey(controls.hotkeySwitching, app.settings.hotkey_switching);
    unregisterHotkey(kHotkeyAutoSwitch);

    controls.slider =
        platform::createSlider(dialog, kSliderX, kSliderY, kSliderWidth, kSliderHeight);
    controls.proxyIE = platform::getDlgItem(dialog, kIdProxyIE);
    controls.maxSize = platform::getDlgItem(dialog, kIdMaxSize);
    controls.apply = platform::getDlgItem(dialog, kIdApply);
    controls.cancel = platform::getDlgItem(dialog, kIdCancel);

    platform::setDialogIcon(dialog, kLargeIcon);

    Settings current;
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        current = app.settings;
    }
    platform::setWindowText(controls.host, current.host);
    platform::setWindowText(controls.port, formatDecimal(current.port));
    platform::setWindowText(controls.username, current.username);
    platform::setWindowText(controls.password, current.password);
    platform::setWindowText(controls.freq, formatDecimal(current.freq));

    platform::setSliderPos(controls.slider, current.alpha);
    platform::setWindowText(controls.switchingTime, formatDecimal(current.switching_time / 1000));

    platform::setCheck(controls.proxyIE, current.proxyIE);
    platform::setCheck(controls.maxSize, current.maxSize);
    platform::setCheck(controls.alwaysTop, current.alwaystop);

    platform::setCheck(platform::getDlgItem(dialog, kIdAutostart), autostartPresent());
}

void closeSettingsDialog() {
    OvistoApp& app = *theApp;
    // The stored words come back; what the fields hold is dropped.
    registerHotkey(app.settings.hotkey, kHotkeyToggleWindow);
    registerHotkey(app.settings.hotkey_switching, kHotkeyAutoSwitch);
    applyTransparency(app.settings.alpha);
    platform::endDialog(app.settingsDialog.load(), 0);
    app.settingsDialog = nullptr;
}

void applySettings() {
    OvistoApp& app = *theApp;
    const OvistoApp::DialogControls& controls = app.dialogControls;
    platform::Dialog* dialog = app.settingsDialog.load();

    const bool maxSize = platform::getCheck(controls.maxSize);
    const bool alwaysTop = platform::getCheck(controls.alwaysTop);
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.maxSize = maxSize;
        app.settings.alwaystop = alwaysTop;
    }

    setAutostart(platform::getCheck(platform::getDlgItem(dialog, kIdAutostart)));

    platform::setTopmost(app.mainWindow, alwaysTop);
    platform::setTopmost(app.mainWindow, alwaysTop);

    const std::int32_t freq = parseDecimal(platform::getWindowText(controls.freq));
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.freq = freq;
    }

    const std::int32_t alpha = platform::getSliderPos(controls.slider);
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.alpha = alpha;
    }
    applyTransparency(alpha);

    // Still the old connection fields, hotkeys and switching time: they reach the file with
    // the next save.
    Settings toSave;
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        toSave = app.settings;
    }
    const std::wstring path = configFilePath();
    reportSave(saveSettings(toSave, path), path, SaveOccasion::kApply, app.trayIcon);

    const std::uint16_t hotkey = platform::getHotkey(controls.hotkey);
    const std::uint16_t hotkeySwitching = platform::getHotkey(controls.hotkeySwitching);
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.hotkey = hotkey;
        app.settings.hotkey_switching = hotkeySwitching;
    }
    registerHotkey(hotkey, kHotkeyToggleWindow);
    registerHotkey(hotkeySwitching, kHotkeyAutoSwitch);

    // The dialog goes when this handler returns; its controls can still be read until then.
    platform::endDialog(dialog, 0);
    app.settingsDialog = nullptr;

    stopFrames();

    const std::wstring host = platform::getWindowText(controls.host);
    const std::int32_t port = parseDecimal(platform::getWindowText(controls.port));
    const std::wstring username = platform::getWindowText(controls.username);
    const std::wstring password = platform::getWindowText(controls.password);
    const std::int32_t seconds = parseDecimal(platform::getWindowText(controls.switchingTime));
    const bool proxyIE = platform::getCheck(controls.proxyIE);

    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.switching_time = switchingMilliseconds(seconds);
    }

    // Only the UI thread changes these fields, so reading them here needs no lock.
    const bool connectionChanged = host != app.settings.host || username != app.settings.username ||
                                   password != app.settings.password || port != app.settings.port ||
                                   proxyIE != app.settings.proxyIE;

    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.settings.host = host;
        app.settings.port = port;
        app.settings.username = username;
        app.settings.password = password;
        app.settings.proxyIE = proxyIE;
        if (!proxyIE) {
            app.settings.proxy.clear();
        }
    }

    if (!connectionChanged) {
        startFrames();
        return;
    }
    setStatus(L"Подключение...");
    {
        boost::mutex::scoped_lock lock(app.frameLock);
        app.frameBitmap.reset();
    }
    requestRepaint();
    requestReconnect();
}
