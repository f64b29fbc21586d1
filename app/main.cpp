// Program start: the application object, the main window, the message loop.
#include <malloc.h>

#include <csignal>

#include "app/ovisto_app.h"
#include "platform/application.h"
#include "platform/termination_signals.h"
#include "platform/window.h"
#include "ui/main_window.h"

int main() {
    // A diagnostic line that cannot be written is lost, nothing more: a standard output whose
    // reader has gone must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A frame's body and picture (up to a few MiB each) come from the heap and their room is
    // used again by the next frame, instead of being mapped, faulted in page by page and
    // unmapped for every frame; a body beyond any camera picture is handed back by the frame
    // worker itself.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    platform::initApplication();
    // The command line is not used; the window is first shown normally.
    constexpr int kShowNormal = 1;
    theApp = new OvistoApp(platform::Instance{}, kShowNormal);
    createMainWindow();
    // Asked to end by a signal, the viewer ends as its close button ends it.
    platform::onTerminationSignals(
        [] { platform::sendMessage(theApp->mainWindow, platform::kDestroy, 0, 0); });
    runMessageLoop();
    // The workers are neither told to stop nor joined: ending the process ends them.
    endProcess(0);
}
