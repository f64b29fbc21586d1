/*
 * Puts a private temporary folder in place of the user's, then points the configuration path at a
 * file in it until destruction.
 */
#include "support/app_config.h"

#include "settings/config_path_seam.h"
#include "settings/text_codec.h"

ScopedConfigFile::ScopedConfigFile(std::optional<std::string> content) {
    pointUserFolderAt(dir_.file("xdg"));
    if (content) {
        writeFileBytes(path(), *content);
    }
    // Set even when no file was written, so a missing file is tested at the private path.
    setConfigFilePathForTesting(fromUtf8(path()));
}

ScopedConfigFile::~ScopedConfigFile() {
    setConfigFilePathForTesting(L"");
}

std::string ScopedConfigFile::read() const {
    return readFileBytes(path());
}
