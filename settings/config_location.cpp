// Where the configuration file lives (settings/config_location.h).
#include "settings/config_location.h"

#include "settings/config_path_seam.h"
#include "settings/file_io.h"
#include "settings/settings.h"
#include "settings/text_codec.h"

namespace {

constexpr const wchar_t* kFileName = L"ovisto.cfg";

}  // namespace

std::wstring configFilePathBeside(const std::wstring& executablePath) {
    if (executablePath.empty()) {
        return kFileName;  // no path known: the current folder
    }
    return pathInFolder(folderOfPath(executablePath), kFileName);
}

std::wstring configFilePathFor(const std::wstring& executable) {
    const std::wstring beside = configFilePathBeside(executable);
    if (executable.empty()) {
        return beside;
    }
    // The folder is asked whether it takes a file now, as this user: what its attributes say
    // is not what the system allows (Program Files, a read-only mark on a folder, root).
    const std::wstring folder = folderOfPath(executable);
    if (pathExists(beside) || (folderTakesNewFile(folder) && !sharedProgramFolder(folder))) {
        return beside;
    }
    const std::string own = userConfigFolder();
    if (own.empty()) {
        return beside;  // nowhere else to go: reading fails quietly as for a missing file
    }
    makePrivateFolders(own);
    return pathInFolder(fromFileName(own), kFileName);
}

std::wstring configFilePath() {
    std::wstring forTesting = configFilePathForTesting();
    if (!forTesting.empty()) {
        return forTesting;
    }
    return configFilePathFor(runningExecutable());
}
