// The tray icon, the two menus, and what a hotkey, a tray click or a menu command does.
#include "ui/commands.h"

#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "net/connection_worker.h"
#include "net/frames.h"
#include "platform/menu.h"
#include "platform/pointer.h"
#include "platform/process.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "settings/text_codec.h"
#include "ui/hotkey_registration.h"
#include "ui/settings_dialog.h"

namespace {

constexpr unsigned kTrayIconId = 1;
constexpr int kSmallIcon = 103;

// Command identifiers of the two menus.
constexpr std::int32_t kCommandSettings = 1;
constexpr std::int32_t kCommandExitTray = 2;
constexpr std::int32_t kCommandRefreshCameras = 3;
constexpr std::int32_t kCommandHelp = 4;
constexpr unsigned kCommandFirstSeparator = 5;
constexpr std::int32_t kCommandExit = 6;
constexpr std::int32_t kCommandReconnect = 7;
constexpr std::int32_t kCommandFirstCamera = 10;
constexpr unsigned kSecondSeparator = 240;

platform::MenuItem textItem(unsigned id, const wchar_t* text, bool grayed = false) {
    platform::MenuItem item;
    item.id = id;
    item.text = text;
    item.grayed = grayed;
    return item;
}

platform::MenuItem separatorItem(unsigned id) {
    platform::MenuItem item;
    item.id = id;
    item.separator = true;
    return item;
}

}  // namespace

void addTrayIcon() {
    logLine(3, "Create notify icon");
    platform::NotifyIconData& icon = theApp->trayIcon;
    icon.window = theApp->mainWindow;
    icon.id = kTrayIconId;
    icon.flags = platform::kNotifyMessage | platform::kNotifyIcon | platform::kNotifyTip;
    icon.callbackMessage = platform::kTrayCallback;
    icon.icon = kSmallIcon;
    icon.tip = L"Ovisto";
    platform::notifyIconAdd(icon);
}

void onHotkey(int id) {
    if (id == kHotkeyToggleWindow) {
        toggleVisibility();
    } else if (id == kHotkeyAutoSwitch) {
        theApp->autoSwitch = theApp->autoSwitch.load() == 0 ? 1 : 0;
    }
}

void onTrayNotify(unsigned event) {
    if (event == platform::kLeftButtonUp) {
        toggleVisibility();
    } else if (event == platform::kRightButtonUp) {
        showTrayMenu();
    }
}

void toggleVisibility() {
    if (theApp->windowHidden) {
        platform::showWindow(theApp->mainWindow, true);
        platform::setForegroundWindow(theApp->mainWindow);
        theApp->windowHidden = false;
        startFrames();
    } else {
        platform::showWindow(theApp->mainWindow, false);
        theApp->windowHidden = true;
        stopFrames();
    }
}

void showCameraMenu() {
    platform::Menu* menu = platform::createPopupMenu();
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        for (std::size_t i = 0; i < theApp->cameras.size(); ++i) {
            platform::MenuItem item;
            item.id = static_cast<unsigned>(kCommandFirstCamera) + static_cast<unsigned>(i);
            item.text = theApp->cameras[i].name;
            item.radio = true;
            item.checked = static_cast<std::int32_t>(i) == theApp->currentCamera;
            platform::insertMenuItem(menu, item);
        }
    }
    const bool connecting = theApp->connecting;
    platform::insertMenuItem(menu, separatorItem(kCommandFirstSeparator));
    platform::insertMenuItem(menu, textItem(kCommandSettings, L"Настройки", connecting));
    platform::insertMenuItem(menu, textItem(kCommandHelp, L"Справка"));
    platform::insertMenuItem(menu, separatorItem(kSecondSeparator));
    platform::insertMenuItem(menu, textItem(kCommandReconnect, L"Переподключиться"));
    platform::insertMenuItem(menu, textItem(kCommandExit, L"Выход"));
    // The lock is not held here, so an open menu never holds up a frame.
    platform::trackPopupMenu(menu, platform::cursorPos(), theApp->mainWindow);
    platform::destroyMenu(menu);
}

void showTrayMenu() {
    platform::Menu* loaded = platform::loadMenu(theApp->instance, L"TrayMenu");
    platform::Menu* popup = platform::subMenu(loaded, 0);
    const platform::Point at = platform::cursorPos();
    // In the foreground the menu closes when the user clicks elsewhere.
    platform::setForegroundWindow(theApp->mainWindow);
    platform::trackPopupMenu(popup, at, theApp->mainWindow);
    platform::destroyMenu(loaded);
}

void onCommand(std::int32_t command) {
    if (command >= kCommandFirstCamera) {
        // Only the choice is stored: the next frame tick fetches it (an index beyond the
        // list falls back to camera 0 there).
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->currentCamera = command - kCommandFirstCamera;
    } else if (command == kCommandSettings) {
        if (!theApp->connecting) {
            openSettingsDialog();
        }
    } else if (command == kCommandExitTray || command == kCommandExit) {
        platform::sendMessage(theApp->mainWindow, platform::kDestroy, 0, 0);
    } else if (command == kCommandRefreshCameras) {
        // Asked of the connection worker: a server that stalls must not hold up the window.
        if (!theApp->connecting) {
            requestCameraRefresh();
        }
    } else if (command == kCommandHelp) {
        const std::wstring help = helpFilePath(fromFileName(platform::executablePath()));
        if (!platform::shellOpen(toFileName(help))) {
            // Nothing happening at all would leave the user guessing.
            platform::notifyIconMessage(
                theApp->trayIcon, L"Ovisto: справка",
                L"Справка не открыта: " + help + L": " + helpNotOpenedReason());
        }
    } else if (command == kCommandReconnect) {
        // Also while a cycle is connecting: one that stalls is ended by the next.
        requestReconnect();
    }
}
