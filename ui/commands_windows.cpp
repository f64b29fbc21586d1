// The help file's place on Windows: beside the executable, installed or not.
#include "ui/commands.h"

std::wstring helpFilePath(const std::wstring& executable) {
    const std::size_t separator = executable.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? executable : executable.substr(0, separator);
    return folder + L"\\help.txt";
}

std::wstring helpNotOpenedReason() {
    // The shell opens it by its type: either the file is gone or nothing opens .txt files.
    return L"нет файла или программы, открывающей файлы .txt";
}
