#include "settings/config_path_seam.h"
#include "settings/text_codec.h"
#include "support/app_config.h"

void pointUserFolderAt(const std::string& folder) {
    // As userConfigFolder() names it: the program's own folder below the base.
    setUserConfigFolderForTesting(fromUtf8(folder) + L"\\Ovisto");
}
