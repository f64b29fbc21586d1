// Program start: the application object, the main window, the message loop.
#include "app/ovisto_app.h"
#include "platform/window.h"
#include "ui/main_window.h"

int main() {
    platform::initApplication();
    // The command line is not used; the window is first shown normally.
    constexpr int kShowNormal = 1;
    theApp = new OvistoApp(platform::Instance{}, kShowNormal);
    createMainWindow();
    runMessageLoop();
    // The workers are neither told to stop nor joined: ending the process ends them.
    endProcess(0);
}
