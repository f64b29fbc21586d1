// Where the configuration file lives on Windows: beside the executable when its folder really
// takes a file, else in the user's application data; and the identity a settings file is
// known by, whichever way its path is written.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "settings/config_location.h"
#include "settings/config_path_seam.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/temp_dir.h"

namespace {

std::wstring wide(const std::string& path) {
    return fromUtf8(path);
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder that exists and where no file can be made, even by this test's user: the system's
// own for a user without administrator's rights; under Wine, run as root, the kernel's /proc.
std::wstring folderThatTakesNoFile() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    for (const std::wstring& folder : {std::wstring(L"Z:\\proc"), std::wstring(system)}) {
        if (!isFolder(folder)) {
            continue;
        }
        const std::wstring probe = folder + L"\\ovisto-test-probe.tmp";
        const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return folder;
        }
        CloseHandle(file);
    }
    return {};
}

// The user's folder of each test is its own.
class ConfigLocationTest : public ::testing::Test {
  protected:
    void SetUp() override { setUserConfigFolderForTesting(userFolder()); }
    void TearDown() override { setUserConfigFolderForTesting(L""); }

    std::wstring userFolder() const { return wide(dir.file("AppData\\Roaming\\Ovisto")); }

    TempDir dir;
};

TEST_F(ConfigLocationTest, TheRunningExecutableIsTheModulesPath) {
    wchar_t module[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::wstring executable(module, n);
    EXPECT_EQ(runningExecutable(), executable);
    // The test's folder takes files: the file is beside it.
    EXPECT_EQ(configFilePath(),
              executable.substr(0, executable.find_last_of(L'\\')) + L"\\ovisto.cfg");
}

TEST_F(ConfigLocationTest, BesideTheExecutableWhereItsFolderTakesAFile) {
    struct Case {
        const char* what;
        DWORD folderAttributes;
        bool fileBeside;
    };
    const Case cases[] = {
        {"a folder of the user's", FILE_ATTRIBUTE_NORMAL, false},
        {"a file beside", FILE_ATTRIBUTE_NORMAL, true},
        // The mark says nothing about what may be made in a folder (Windows ignores it there).
        {"a folder marked read-only", FILE_ATTRIBUTE_READONLY, false},
    };
    for (const Case& c : cases) {
        TempDir copy;
        const std::wstring folder = wide(copy.path());
        if (c.fileBeside) {
            CloseHandle(CreateFileW((folder + L"\\ovisto.cfg").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        SetFileAttributesW(folder.c_str(), c.folderAttributes);
        EXPECT_EQ(configFilePathFor(folder + L"\\ovisto.exe"), folder + L"\\ovisto.cfg") << c.what;
        SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_FALSE(isFolder(userFolder())) << c.what << ": the user's folder is made for nothing";
    }
}

TEST_F(ConfigLocationTest, InTheUsersFolderWhereTheExecutablesFolderTakesNoFile) {
    const std::wstring locked = folderThatTakesNoFile();
    if (locked.empty()) {
        GTEST_SKIP() << "no folder here refuses this user a new file";
    }
    EXPECT_EQ(configFilePathFor(locked + L"\\ovisto.exe"), userFolder() + L"\\ovisto.cfg");
    EXPECT_TRUE(isFolder(userFolder())) << "made, with the folders above it";
    // Made once, used again.
    EXPECT_EQ(configFilePathFor(locked + L"\\ovisto.exe"), userFolder() + L"\\ovisto.cfg");
}

TEST(UserConfigFolderTest, IsOvistoInTheRoamingApplicationData) {
    const std::wstring folder = fromFileName(userConfigFolder());
    const std::wstring tail = L"\\AppData\\Roaming\\Ovisto";
    ASSERT_GT(folder.size(), tail.size());
    EXPECT_EQ(CompareStringOrdinal(folder.c_str() + folder.size() - tail.size(),
                                   static_cast<int>(tail.size()), tail.c_str(),
                                   static_cast<int>(tail.size()), TRUE),
              CSTR_EQUAL)
        << toUtf8(folder);
}

TEST(SettingsFileIdentityTest, IsTheFilesWhicheverWayItsPathIsWritten) {
    TempDir dir;
    const std::wstring folder = wide(dir.path());
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\Viewer").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\Other").c_str(), nullptr));
    const std::wstring file = folder + L"\\Viewer\\ovisto.cfg";
    const std::string own = settingsFileIdentity(file);
    ASSERT_FALSE(own.empty());

    struct Case {
        std::wstring path;
        bool same;
    };
    const Case cases[] = {
        {folder + L"\\Viewer\\..\\Viewer\\ovisto.cfg", true},
        {folder + L"\\viewer\\OVISTO.CFG", true},  // names differ in letter case only
        {folder + L"/Viewer/ovisto.cfg", true},
        {folder + L"\\Other\\ovisto.cfg", false},   // the same name in another folder
        {folder + L"\\Viewer\\shared.cfg", false},  // another file of the same folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingsFileIdentity(c.path) == own, c.same) << toUtf8(c.path);
    }
    // Saves replace the file; its identity stays.
    EXPECT_EQ(saveSettings(Settings(), file), SaveResult{});
    EXPECT_EQ(settingsFileIdentity(file), own);
    EXPECT_EQ(saveSettings(Settings(), file), SaveResult{});
    EXPECT_EQ(settingsFileIdentity(file), own);
    // No folder to be in: no identity.
    EXPECT_EQ(settingsFileIdentity(folder + L"\\missing\\ovisto.cfg"), "");
}

}  // namespace
