// Tests point configFilePath() at a private folder; an empty path restores the folder of the
// executable. On Windows they also point userConfigFolder() at a folder of their own in place
// of the user's application data (Linux tests do that with XDG_CONFIG_HOME). Nothing in the
// program itself sets them.
#pragma once

#include <string>

void setConfigFilePathForTesting(std::wstring path);
std::wstring configFilePathForTesting();

void setUserConfigFolderForTesting(std::wstring folder);
std::wstring userConfigFolderForTesting();
