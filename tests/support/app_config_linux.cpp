/*
 * Redirects the user folder through the process environment, replacing any earlier value.
 */
#include <cstdlib>

#include "support/app_config.h"

void pointUserFolderAt(const std::string& folder) {
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}
