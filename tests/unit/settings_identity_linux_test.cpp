// The identity a settings file is known by to the viewers that run with it: the same whichever
// path leads to the file and however often it is saved, another for another file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/config_location.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/temp_dir.h"

namespace {

std::string identityOf(const std::string& path) {
    return settingsFileIdentity(fromUtf8(path));
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST(SettingsFileIdentityTest, StaysTheSameThroughSavesThatReplaceTheFile) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    const std::string path = dir.file("ovisto.cfg");
    const std::string unwritten = identityOf(path);
    ASSERT_FALSE(unwritten.empty());
    EXPECT_EQ(saveSettings(Settings(), fromUtf8(path)), SaveResult{});
    const ino_t first = inodeOf(path);
    EXPECT_EQ(identityOf(path), unwritten) << "the file's first save";
    EXPECT_EQ(saveSettings(Settings(), fromUtf8(path)), SaveResult{});
    EXPECT_NE(inodeOf(path), first) << "a save replaces the file with a new one";
    EXPECT_EQ(identityOf(path), unwritten) << "a save that replaced the file";
}

TEST(SettingsFileIdentityTest, IsTheFilesWhicheverPathLeadsToIt) {
    TempDir dir;
    const std::string folder = dir.file("viewer");
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/ovisto.cfg";
    writeFileBytes(file, "port 1\r\n");
    std::filesystem::create_directory(dir.file("copy"));
    std::filesystem::create_symlink(file, dir.file("copy/ovisto.cfg"));
    std::filesystem::create_directory_symlink(folder, dir.file("linked-folder"));
    std::filesystem::create_directory(dir.file("other"));
    writeFileBytes(dir.file("other/ovisto.cfg"), "port 1\r\n");
    writeFileBytes(folder + "/shared.cfg", "port 1\r\n");
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_symlink(folder + "/shared.cfg", dir.file("elsewhere/ovisto.cfg"));

    const std::string own = identityOf(file);
    struct Case {
        std::string path;
        bool same;
    };
    const Case cases[] = {
        {dir.file("viewer/../viewer/ovisto.cfg"), true},
        {dir.file("copy/ovisto.cfg"), true},           // a link to the file
        {dir.file("linked-folder/ovisto.cfg"), true},  // the folder by a link
        {dir.file("other/ovisto.cfg"), false},         // the same name in another folder
        {folder + "/shared.cfg", false},               // another file of the same folder
        {dir.file("elsewhere/ovisto.cfg"), false},     // a link to that one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identityOf(c.path) == own, c.same) << c.path;
    }
    EXPECT_EQ(identityOf(dir.file("elsewhere/ovisto.cfg")), identityOf(folder + "/shared.cfg"));
}

TEST(SettingsFileIdentityTest, IsEmptyWithoutAFolderToBeIn) {
    TempDir dir;
    EXPECT_EQ(identityOf(dir.file("missing/ovisto.cfg")), "");
}

}  // namespace
