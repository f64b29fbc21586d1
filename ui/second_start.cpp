#include "ui/second_start.h"

#include "app/ovisto_app.h"
#include "platform/foreground.h"
#include "ui/commands.h"

void showForSecondStart() {
    if (theApp->windowHidden) {
        toggleVisibility();
        return;
    }
    platform::bringToForeground(theApp->mainWindow);
}
