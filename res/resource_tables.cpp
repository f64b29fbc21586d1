// The program's menu and dialog tables, as the platform layer looks them up by name or
// number.
#include <iterator>

#include "res/dialog_101.h"
#include "res/dialog_110.h"
#include "res/tray_menu.h"

namespace platform {

std::span<const MenuResource* const> programMenuResources() {
    static const MenuResource* const resources[] = {&trayMenuResource};
    return {resources, std::size(resources)};
}

std::span<const DialogTemplate* const> programDialogTemplates() {
    static const DialogTemplate* const templates[] = {&settingsDialogTemplate, &trustDialogTemplate,
                                                      &trustNotStoredDialogTemplate};
    return {templates, std::size(templates)};
}

}  // namespace platform
