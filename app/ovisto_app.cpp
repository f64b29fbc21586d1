#include "app/ovisto_app.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/log_writer.h"
#include "app/save_report.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/portal_shortcuts.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/window.h"

OvistoApp* theApp = nullptr;

OvistoApp::OvistoApp(platform::Instance instanceArg, int showCommandArg) {
    // Members start from their declared initial values; the steps below set them again in
    // the order the object is built, the configuration file on the way.
    frameThread.reset();
    connectionThread.reset();
    settings = Settings();
    logLevel = 0;
    autoSwitch = 1;
    switchDue = false;
    instance = instanceArg;
    showCommand = showCommandArg;
    mainWindow = nullptr;
    cameras.clear();
    currentCamera = 0;
    httpSession.reset();
    httpConnection.reset();
    frameBitmap.reset();
    frameWidth = 0;
    frameHeight = 0;
    pictureCamera.clear();
    clientWidth = 0;
    clientHeight = 0;
    titleStripHidden = true;
    windowHidden = false;
    windowMinimized = false;
    connecting = false;
    mouseTracking = false;
    statusText.clear();
    settingsDialog = nullptr;
    lastSwitchTick = platform::tickCount();
    lastPictureTick = lastSwitchTick;
    // What the desktop answers to the hotkeys' binding goes to the program's log.
    platform::setDiagnosticLog([](int threshold, const char* text) { logLine(threshold, text); });
    loadSettings(settings, configFilePath());
    // Taken as loaded: frame fetching falls back to camera 0 when it is beyond the list.
    currentCamera = settings.camera;
    statusText = L"Соединение с сервером...";
    closeButtonRect = {2, 2, 15, 15};
    settingsButtonRect = {17, 2, 30, 15};
    hideButtonRect = {32, 2, 45, 15};
}

OvistoApp::~OvistoApp() = default;

namespace {

// What is queued at exit gets this long to reach a reader that has stopped reading.
constexpr std::chrono::milliseconds kExitDrainLimit{500};

// A line goes to the writer whole, its line end included, so lines of several threads never
// mix and a line that is dropped is dropped entirely.
void writeLine(std::string line) {
    line += '\n';
    standardOutputLog().push(line);
}

}  // namespace

void logLine(int threshold, const char* text) {
    if (theApp == nullptr || theApp->logLevel < threshold) {
        return;
    }
    writeLine(text);
}

void logLine(int threshold, const char* text, long long number) {
    if (theApp == nullptr || theApp->logLevel < threshold) {
        return;
    }
    writeLine(text + std::to_string(number));
}

void logAlways(const char* text) {
    writeLine(text);
}

void logAlwaysf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
        // The format carries its own line end.
        standardOutputLog().push(text);
    }
    va_end(again);
}

int runMessageLoop() {
    logLine(3, "Run application");
    logLine(3, "Main loop");
    return platform::runMessageLoop();
}

void onDestroy() {
    const platform::Rect outer = platform::windowRect(theApp->mainWindow);
    Settings copy;
    {
        boost::mutex::scoped_lock lock(theApp->frameLock);
        theApp->settings.x = outer.left;
        theApp->settings.y = outer.top;
        theApp->settings.width = outer.right - outer.left;
        theApp->settings.height = outer.bottom - outer.top;
        theApp->settings.camera = theApp->currentCamera;
        copy = theApp->settings;
    }
    const std::wstring path = configFilePath();
    reportSave(saveSettings(copy, path), path, SaveOccasion::kExit, theApp->trayIcon);
    // Saved, the viewer gives up its name: a start from now on runs by itself and reads what
    // was just written, instead of being shown a window that is going.
    platform::endInstanceRequests();
    platform::notifyIconDelete(theApp->trayIcon);
    platform::postQuitMessage(0);
}

void endProcess(int code) {
    standardOutputLog().drain(kExitDrainLimit);
    std::fflush(stdout);
    std::fflush(stderr);
    platform::endProcessNow(code);
}
