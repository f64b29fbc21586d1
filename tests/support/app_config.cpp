#include "support/app_config.h"

#include <cstdlib>

#include "settings/config_path_seam.h"
#include "settings/text_codec.h"

ScopedConfigFile::ScopedConfigFile(std::optional<std::string> content) {
    setenv("XDG_CONFIG_HOME", dir_.file("xdg").c_str(), 1);
    if (content) {
        writeFileBytes(path(), *content);
    }
    setConfigFilePathForTesting(fromUtf8(path()));
}

ScopedConfigFile::~ScopedConfigFile() {
    setConfigFilePathForTesting(L"");
}

std::string ScopedConfigFile::read() const {
    return readFileBytes(path());
}
