// Program start: the application object, the main window, the message loop.
#include <chrono>

#include "app/ovisto_app.h"
#include "app/save_report.h"
#include "platform/application.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "platform/window.h"
#include "settings/config_location.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "ui/main_window.h"
#include "ui/second_start.h"

namespace {

// How long a second start waits for the running viewer to answer before starting itself.
constexpr std::chrono::seconds kAnswerWait{2};

}  // namespace

int main() {
    platform::prepareProcess();
    // Asked to end before the settings are loaded: exit 0, nothing saved.
    platform::endOnTerminationSignals();
    // One viewer per settings file. Asked before anything else of the viewer exists: a second
    // start with the same file makes no window and no tray icon, saves nothing (its settings
    // would overwrite the first one's), and a signal ends it outright.
    const std::wstring settingsFile = configFilePath();
    switch (platform::claimInstance(settingsFileIdentity(settingsFile), kAnswerWait)) {
        case platform::InstanceClaim::kAnswered:
            logAlwaysf("Ovisto runs already with %s: its window is shown\n",
                       toFileName(settingsFile).c_str());
            endProcess(0);
        case platform::InstanceClaim::kNoAnswer:
            logAlwaysf("The Ovisto running with %s did not answer within %lld s: starting anyway\n",
                       toFileName(settingsFile).c_str(),
                       static_cast<long long>(kAnswerWait.count()));
            break;
        case platform::InstanceClaim::kFirst:
            break;
    }
    platform::initApplication();
    // Asked to end by a signal, the viewer ends as its close button ends it. Taken from here
    // on, so one that comes while the window is being made is kept until the loop runs.
    platform::onTerminationSignals([] {
        if (theApp != nullptr && theApp->mainWindow != nullptr) {
            platform::sendMessage(theApp->mainWindow, platform::kDestroy, 0, 0);
        } else {
            endProcess(0);
        }
    });
    // The command line is not used; the window is first shown normally.
    constexpr int kShowNormal = 1;
    theApp = new OvistoApp(platform::Instance{}, kShowNormal);
    createMainWindow();
    // Later starts with the same file are served from the message loop on, by then with a window
    // to show.
    platform::onInstanceRequests(showForSecondStart);
    // With the tray icon in place, so that it can be told there.
    reportUnsavableSettings(settingsFile, theApp->trayIcon);
    runMessageLoop();
    // The workers are neither told to stop nor joined: ending the process ends them.
    endProcess(0);
}
