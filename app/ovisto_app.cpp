#include "app/ovisto_app.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/portal_shortcuts.h"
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
    titleStripHidden = true;
    windowHidden = false;
    connecting = false;
    mouseTracking = false;
    statusText.clear();
    settingsDialog = nullptr;
    lastSwitchTick = platform::tickCount();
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

// Several threads log; the stream's lock is held for the whole line, so that a text and its
// line end are never separated by another thread's text.
class LockedStdout {
  public:
    LockedStdout() { flockfile(stdout); }
    ~LockedStdout() {
        std::fflush(stdout);
        funlockfile(stdout);
    }
    LockedStdout(const LockedStdout&) = delete;
    LockedStdout& operator=(const LockedStdout&) = delete;
};

void writeLine(const char* text) {
    LockedStdout lock;
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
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
    LockedStdout lock;
    std::printf("%s%lld\n", text, number);
}

void logAlways(const char* text) {
    writeLine(text);
}

void logAlwaysf(const char* format, ...) {
    LockedStdout lock;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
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
    saveSettings(copy, configFilePath());
    platform::notifyIconDelete(theApp->trayIcon);
    platform::postQuitMessage(0);
}

void endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
