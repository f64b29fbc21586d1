// Tests point configFilePath() at a private folder; an empty path restores the folder of the
// executable. Nothing in the program itself sets it.
#pragma once

#include <string>

void setConfigFilePathForTesting(std::wstring path);
std::wstring configFilePathForTesting();
