// What a later start with the same settings file asks of the running viewer: its window in
// front of the user.
#pragma once

// Hidden, the window comes back as the tray's show brings it (frames start again); shown, it
// is raised and activated, out of the minimized state if the window manager had minimized it
// (its frames start again with that). It is never hidden.
void showForSecondStart();
