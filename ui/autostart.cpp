// Autostart: what both systems share (ui/autostart.h).
#include "ui/autostart.h"

#include "platform/process.h"
#include "settings/text_codec.h"

namespace {

// Empty means no override; autostartExecutable() then asks the platform for the path on each call
// instead of keeping it here.
std::wstring executableOverride;

}  // namespace

std::wstring autostartExecutable() {
    return executableOverride.empty() ? fromFileName(platform::executablePath())
                                      : executableOverride;
}

void setAutostartExecutableForTesting(std::wstring path) {
    executableOverride = std::move(path);
}
