// The help file's place and the opener it needs on Linux.
#include <sys/stat.h>

#include "settings/text_codec.h"
#include "ui/commands.h"

std::wstring helpFilePath(const std::wstring& executable) {
    const std::size_t slash = executable.rfind(L'/');
    const std::wstring folder =
        slash == std::wstring::npos ? executable : executable.substr(0, slash);
    const std::wstring beside = folder + L"/help.txt";
    // Installed under a prefix (bin/ovisto), the file is in share/ovisto/ of that prefix.
    const std::size_t up = folder.rfind(L'/');
    if (up == std::wstring::npos) {
        return beside;
    }
    const std::wstring shared = folder.substr(0, up) + L"/share/ovisto/help.txt";
    struct stat info {};
    if (::stat(toFileName(beside).c_str(), &info) != 0 &&
        ::stat(toFileName(shared).c_str(), &info) == 0) {
        return shared;
    }
    return beside;
}

std::wstring helpNotOpenedReason() {
    return L"нет программы, открывающей файлы (xdg-open из пакета xdg-utils)";
}
