// The configuration file on Windows: its place beside the executable by the backslash, UTF-16
// names, and what a save does with read-only and hidden files, missing folders and folders in
// the file's place; the reason told for a failed save.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/save_report.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/settings_file_fixture.h"
#include "support/temp_dir.h"

namespace {

// The file's bytes by its UTF-16 name; empty when it cannot be read.
std::string readWide(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        bytes.append(buffer, n);
    }
    CloseHandle(file);
    return bytes;
}

void writeWide(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(file);
}

std::vector<std::wstring> folderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder))) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConfigFilePathTest, TakesTheFolderOfTheExecutable) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Apps\\viewer.exe", L"C:\\Apps\\ovisto.cfg"},
        {L"C:\\Program Files\\Ovisto\\ovisto.exe", L"C:\\Program Files\\Ovisto\\ovisto.cfg"},
        {L"C:\\ovisto.exe", L"C:\\ovisto.cfg"},
        {L"\\\\server\\share\\ovisto.exe", L"\\\\server\\share\\ovisto.cfg"},
        {L"D:/portable/ovisto.exe", L"D:/portable\\ovisto.cfg"},  // "/" separates too
        {L"ovisto.exe", L"ovisto.exe\\ovisto.cfg"},  // no separator: the whole path is the folder
        {L"", L"ovisto.cfg"},
        {L"C:\\Видео\\\U0001F4F7\\ovisto.exe", L"C:\\Видео\\\U0001F4F7\\ovisto.cfg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(configFilePathBeside(c.executable), c.expected);
    }
}

// A name the ANSI code page cannot hold (Cyrillic under windows-1252, and characters no
// 8-bit code page has) reaches the file system as it is.
TEST(SaveSettingsTest, SavesAndReadsUnderANameNoCodePageHolds) {
    TempDir dir;
    const std::wstring folder = wide(dir.path()) + L"\\Видео ☃ \U0001F4F7";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring path = folder + L"\\ovisto.cfg";
    Settings saved;
    saved.port = 4321;
    saved.host = L"камеры.рф";
    EXPECT_EQ(saveSettings(saved, path), SaveResult{});
    const std::string bytes = readWide(path);
    EXPECT_TRUE(bytes.starts_with("host utf8:%D0%BA")) << bytes;
    EXPECT_NE(bytes.find("\r\nport 4321\r\n"), std::string::npos);
    Settings back;
    loadSettings(back, path);
    EXPECT_EQ(back, saved);
    EXPECT_EQ(settingsSaveRefusal(path), 0);
}

// A file brought over with LF line ends, or ended by an old editor, comes back in the
// file's own form: CR LF after each of the 21 lines, nothing else.
TEST(SaveSettingsTest, WritesCrLfWhateverTheFileHeld) {
    TempDir dir;
    const std::wstring path = wide(dir.file("ovisto.cfg"));
    writeWide(path, "port 1\nhost lf-only\nfreq 9");
    Settings settings;
    loadSettings(settings, path);
    EXPECT_EQ(settings.host, L"lf-only");
    EXPECT_EQ(saveSettings(settings, path), SaveResult{});
    const std::string bytes = readWide(path);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 21);
    EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
    for (std::size_t at = bytes.find('\n'); at != std::string::npos;
         at = bytes.find('\n', at + 1)) {
        EXPECT_EQ(bytes[at - 1], '\r') << at;
    }
    EXPECT_TRUE(bytes.ends_with("switching_time 0\r\n"));
}

constexpr const char* kOld = "host old-server\r\nport 1234\r\n";

struct SaveCase {
    const char* what;
    // Makes the situation in `folder` and gives the path to save.
    std::function<std::wstring(const std::wstring& folder)> make;
    SaveResult result;
    int refusal;
    bool written;  // the new text is in the file; otherwise it holds what it held before
};

std::wstring oldFile(const std::wstring& folder, DWORD attributes) {
    const std::wstring path = folder + L"\\ovisto.cfg";
    writeWide(path, kOld);
    SetFileAttributesW(path.c_str(), attributes);
    return path;
}

const SaveCase kCases[] = {
    {"a new file in a folder that takes it",
     [](const std::wstring& folder) { return folder + L"\\ovisto.cfg"; },
     {0, false},
     0,
     true},
    {"a file replaced",
     [](const std::wstring& folder) { return oldFile(folder, FILE_ATTRIBUTE_NORMAL); },
     {0, false},
     0,
     true},
    {"a hidden file replaced",
     [](const std::wstring& folder) { return oldFile(folder, FILE_ATTRIBUTE_HIDDEN); },
     {0, false},
     0,
     true},
    // Made read-only to keep it as it is: the move over it is not even tried.
    {"a read-only file",
     [](const std::wstring& folder) { return oldFile(folder, FILE_ATTRIBUTE_READONLY); },
     {ERROR_ACCESS_DENIED, false},
     ERROR_ACCESS_DENIED,
     false},
    {"a folder that is not there",
     [](const std::wstring& folder) { return folder + L"\\missing\\ovisto.cfg"; },
     {ERROR_PATH_NOT_FOUND, false},
     ERROR_PATH_NOT_FOUND,
     false},
    {"a folder in the file's place",
     [](const std::wstring& folder) {
         const std::wstring path = folder + L"\\ovisto.cfg";
         CreateDirectoryW(path.c_str(), nullptr);
         return path;
     },
     {ERROR_ACCESS_DENIED, false},
     ERROR_ACCESS_DENIED,
     false},
};

TEST(SaveResultTest, SaysWhatFailedAndLeavesTheOldFileWhole) {
    for (const SaveCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::wstring folder = wide(dir.path());
        const std::wstring path = c.make(folder);
        const DWORD attributesBefore = GetFileAttributesW(path.c_str());
        std::vector<std::wstring> entries = folderEntries(folder);

        EXPECT_EQ(settingsSaveRefusal(path), c.refusal);
        const SaveResult result = saveSettings(Settings(), path);
        EXPECT_EQ(result, c.result) << "error " << result.error << " in place " << result.inPlace;

        const DWORD attributesAfter = GetFileAttributesW(path.c_str());
        if (c.written) {
            EXPECT_TRUE(readWide(path).starts_with("host localhost\r\n"));
            if (attributesBefore != INVALID_FILE_ATTRIBUTES) {
                EXPECT_EQ(attributesAfter & FILE_ATTRIBUTE_HIDDEN,
                          attributesBefore & FILE_ATTRIBUTE_HIDDEN);
            } else {
                entries.push_back(L"ovisto.cfg");
            }
        } else if (attributesBefore != INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(attributesAfter, attributesBefore);
            if ((attributesBefore & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                EXPECT_EQ(readWide(path), kOld);
            }
        }
        EXPECT_EQ(folderEntries(folder), entries) << "a temporary file left behind, or one missing";
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be removed
    }
}

TEST(SaveFailureTextTest, NamesTheFileAndTheSystemsReason) {
    const std::wstring path = L"C:\\Program Files\\Ovisto\\ovisto.cfg";
    for (const int error : {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_WRITE_PROTECT}) {
        EXPECT_EQ(saveFailureText(path, error),
                  L"Настройки не сохранены: C:\\Program Files\\Ovisto\\ovisto.cfg: " +
                      systemErrorText(error));
    }
}

}  // namespace
