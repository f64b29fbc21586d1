// The help file on Windows: help.txt beside the executable, by the backslash, whether or not
// the viewer is installed.
#include <gtest/gtest.h>

#include <string>

#include "ui/commands.h"

namespace {

TEST(HelpFilePathTest, IsBesideTheExecutable) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* help;
    };
    const Case cases[] = {
        {L"C:\\Apps\\viewer.exe", L"C:\\Apps\\help.txt"},
        {L"C:\\Program Files\\Ovisto\\ovisto.exe", L"C:\\Program Files\\Ovisto\\help.txt"},
        {L"C:\\ovisto.exe", L"C:\\help.txt"},
        {L"\\\\server\\share\\Видео\\ovisto.exe", L"\\\\server\\share\\Видео\\help.txt"},
        {L"D:/portable/ovisto.exe", L"D:/portable\\help.txt"},
        {L"ovisto.exe", L"ovisto.exe\\help.txt"},  // no separator: the whole path is the folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(helpFilePath(c.executable), c.help);
    }
}

}  // namespace
