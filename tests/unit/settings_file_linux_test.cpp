// The configuration file on Linux: beside /proc/self/exe, sealed under the key of
// $XDG_CONFIG_HOME, and saves that keep the file's permissions, owner and links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/app_config.h"
#include "support/settings_file_fixture.h"
#include "support/temp_dir.h"

namespace {

TEST(ConfigFilePathTest, TakesTheFolderOfTheExecutable) {
    struct Case {
        const wchar_t* executable;
        const wchar_t* expected;
    } cases[] = {
        {L"/opt/ovisto/bin/ovisto", L"/opt/ovisto/bin/ovisto.cfg"},
        {L"/ovisto", L"/ovisto.cfg"},
        {L"/opt/ovisto/", L"/opt/ovisto/ovisto.cfg"},
        {L"ovisto", L"ovisto/ovisto.cfg"},  // no separator: the whole path is the folder
        {L"", L"ovisto.cfg"},
        {L"/home/\u0432\u0430\u0441\u044f/ovisto", L"/home/\u0432\u0430\u0441\u044f/ovisto.cfg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(configFilePathBeside(c.executable), c.expected);
    }
}

TEST(ConfigFilePathTest, IsBesideTheRunningExecutable) {
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
    EXPECT_EQ(configFilePath(), wide((folder / "ovisto.cfg").string()));
}

TEST_F(SettingsFileTest, NeedsNoKeyForNothingSealed) {
    saved(Settings());
    EXPECT_FALSE(std::filesystem::exists(config.dir().file("xdg/ovisto/key")));
}

TEST_F(SettingsFileTest, SealedPasswordsOpenOnlyUnderTheKeyThatSealedThem) {
    Settings settings;
    settings.password = L"hunter2-\u00E9";
    settings.proxypass = L"pr0xy";
    const std::string file = saved(settings);
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_TRUE(lines[3].starts_with("password sealed:")) << lines[3];
    EXPECT_TRUE(lines[8].starts_with("proxypass sealed:")) << lines[8];
    EXPECT_TRUE(std::filesystem::exists(config.dir().file("xdg/ovisto/key")));

    // Another user's key (here: another key folder) cannot open them: they read as empty.
    TempDir otherHome;
    setenv("XDG_CONFIG_HOME", otherHome.path().c_str(), 1);
    Settings elsewhere;
    loadSettings(elsewhere, wide(config.path()));
    EXPECT_EQ(elsewhere.password, L"");
    EXPECT_EQ(elsewhere.proxypass, L"");
    EXPECT_EQ(elsewhere.host, settings.host);
    // Opening never makes a key.
    EXPECT_FALSE(std::filesystem::exists(otherHome.file("ovisto/key")));
}

// A run that cannot open a sealed value (another account, another XDG_CONFIG_HOME, a home not
// mounted yet) must not lose it: the file keeps the sealed text until the field is set anew,
// and the right key opens it later.
TEST_F(SettingsFileTest, KeepsASealedValueOfAnotherKeyForThatKey) {
    Settings original;
    original.password = L"hunter2";
    original.proxypass = L"pr0xy";
    const std::vector<std::string> sealedLines = linesOf(saved(original));
    const std::string keyFolder = std::getenv("XDG_CONFIG_HOME");

    TempDir otherKey;
    setenv("XDG_CONFIG_HOME", otherKey.path().c_str(), 1);
    Settings elsewhere;
    loadSettings(elsewhere, wide(config.path()));
    EXPECT_EQ(elsewhere.password, L"");
    elsewhere.port = 1234;  // a save for some other reason, such as the window moved
    const std::vector<std::string> lines = linesOf(saved(elsewhere));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[1], "port 1234");
    EXPECT_EQ(lines[3], sealedLines[3]);
    EXPECT_EQ(lines[8], sealedLines[8]);

    // A field set anew replaces what was kept; the other one stays.
    elsewhere.password = L"typed-anew";
    const std::vector<std::string> replaced = linesOf(saved(elsewhere));
    EXPECT_NE(replaced[3], sealedLines[3]);
    EXPECT_EQ(replaced[8], sealedLines[8]);
    Settings reopened;
    loadSettings(reopened, wide(config.path()));
    EXPECT_EQ(reopened.password, L"typed-anew");

    // Back under the key that sealed it, the kept value still opens.
    setenv("XDG_CONFIG_HOME", keyFolder.c_str(), 1);
    Settings home;
    loadSettings(home, wide(config.path()));
    EXPECT_EQ(home.proxypass, L"pr0xy");
    EXPECT_EQ(home.port, 1234);
}

// ---- the save that replaces the file ----

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SaveSettingsTest, KeepsTheOldPermissionsAndMakesNewFilesPrivate) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    const std::string path = dir.file("ovisto.cfg");
    const mode_t oldMask = umask(0);  // the mode must not depend on the caller's umask
    saveSettings(Settings(), wide(path));
    EXPECT_EQ(modeOf(path), 0600u);
    std::int32_t port = Settings().port;
    for (mode_t mode : {0644u, 0640u, 0400u}) {
        chmod(path.c_str(), mode);
        Settings s;
        s.port = static_cast<std::int32_t>(mode);
        saveSettings(s, wide(path));
        EXPECT_EQ(modeOf(path), mode);
        // A file without write permission is written only by whoever may write it anyway.
        if ((mode & 0200) != 0 || geteuid() == 0) {
            port = s.port;
        }
        Settings back;
        loadSettings(back, wide(path));
        EXPECT_EQ(back.port, port);
    }
    umask(oldMask);
}

TEST(SaveSettingsTest, ReplacesTheFileBehindALinkAndKeepsTheLink) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    std::filesystem::create_directory(dir.file("real"));
    const std::string real = dir.file("real/ovisto.cfg");
    const std::string link = dir.file("ovisto.cfg");
    writeFileBytes(real, "port 1\r\n");
    std::filesystem::create_symlink(real, link);
    Settings s;
    s.port = 4242;
    saveSettings(s, wide(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    Settings back;
    loadSettings(back, wide(real));
    EXPECT_EQ(back.port, 4242);
}

// Permissions do not bind root, so tests of them hand the folder and the file to an ordinary
// user and save there from a child process running as that user.
struct OrdinaryUser {
    uid_t user;
    gid_t group;
};

OrdinaryUser handToOrdinaryUser(const TempDir& dir, const std::string& folder,
                                const std::string& path) {
    const OrdinaryUser owner{geteuid() == 0 ? 65534 : geteuid(),
                             geteuid() == 0 ? 65534 : getegid()};
    if (geteuid() == 0) {
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(chown(folder.c_str(), owner.user, owner.group), 0);
        EXPECT_EQ(chown(path.c_str(), owner.user, owner.group), 0);
    }
    return owner;
}

// Saves a Settings with port 777 to `path` as that user.
void saveAsOrdinaryUser(const OrdinaryUser& owner, const std::string& path) {
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(owner.group) != 0 || setuid(owner.user) != 0)) {
                std::_Exit(2);
            }
            setenv("XDG_CONFIG_HOME", "/nonexistent-key-folder", 1);
            Settings s;
            s.port = 777;
            saveSettings(s, wide(path));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SaveSettingsTest, LeavesAFileThatMayNotBeWrittenAsItIs) {
    TempDir dir;
    const std::string folder = dir.file("open");
    const std::string path = folder + "/ovisto.cfg";
    std::filesystem::create_directory(folder);
    const std::string old = "port 1\r\nhost old\r\n";
    writeFileBytes(path, old);
    const OrdinaryUser owner = handToOrdinaryUser(dir, folder, path);
    chmod(folder.c_str(), 0700);  // the folder takes new files: only the file is read-only
    chmod(path.c_str(), 0444);

    saveAsOrdinaryUser(owner, path);

    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"ovisto.cfg"});
}

TEST(SaveSettingsTest, WritesInPlaceWhereTheFolderTakesNoNewFile) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    const std::string path = folder + "/ovisto.cfg";
    std::filesystem::create_directory(folder);
    writeFileBytes(path, "port 1\r\nhost old\r\n");
    chmod(path.c_str(), 0640);
    const OrdinaryUser owner = handToOrdinaryUser(dir, folder, path);
    chmod(folder.c_str(), 0500);

    saveAsOrdinaryUser(owner, path);

    Settings back;
    loadSettings(back, wide(path));
    EXPECT_EQ(back.port, 777);
    EXPECT_EQ(back.host, L"localhost");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"ovisto.cfg"});
    chmod(folder.c_str(), 0700);  // so that the folder can be cleared away
}

struct Ownership {
    uid_t user;
    gid_t group;
    mode_t mode;
    bool operator==(const Ownership&) const = default;
};

Ownership ownershipOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// A save run by root (sudo, a system service) keeps the user's file the user's: with mode
// 0600 the user could otherwise neither read nor save it any more.
TEST(SaveSettingsTest, KeepsTheOwnerGroupAndModeOfTheFileItReplaces) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a file to another user";
    }
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    const std::string path = dir.file("ovisto.cfg");
    for (const Ownership before :
         {Ownership{65534, 65534, 0600}, Ownership{0, 65534, 0640}, Ownership{65534, 0, 0604}}) {
        writeFileBytes(path, "port 1\r\n");
        ASSERT_EQ(chown(path.c_str(), before.user, before.group), 0);
        ASSERT_EQ(chmod(path.c_str(), before.mode), 0);
        Settings s;
        s.port = static_cast<std::int32_t>(before.user + before.mode);
        saveSettings(s, wide(path));

        const Ownership after = ownershipOf(path);
        EXPECT_EQ(after, before) << "owner " << after.user << " group " << after.group << " mode "
                                 << std::oct << after.mode;
        Settings back;
        loadSettings(back, wide(path));
        EXPECT_EQ(back.port, s.port);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"ovisto.cfg"});
    }
}

// A user who may write someone else's file (a shared group) but cannot give a new file its
// owner writes it in place: owner, group and mode stay as they were.
TEST(SaveSettingsTest, WritesInPlaceWhereTheOwnerCannotBeKept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a file of another user";
    }
    TempDir dir;
    const std::string folder = dir.file("shared");
    const std::string path = folder + "/ovisto.cfg";
    std::filesystem::create_directory(folder);
    writeFileBytes(path, "port 1\r\nhost old\r\n");
    const OrdinaryUser saver = handToOrdinaryUser(dir, folder, path);
    // The file stays root's, writable by the saver's group; the folder is the saver's, so a
    // temporary file could be made there.
    ASSERT_EQ(chown(path.c_str(), 0, saver.group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    const Ownership before = ownershipOf(path);

    saveAsOrdinaryUser(saver, path);

    EXPECT_EQ(ownershipOf(path), before);
    Settings back;
    loadSettings(back, wide(path));
    EXPECT_EQ(back.port, 777);
    EXPECT_EQ(back.host, L"localhost");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"ovisto.cfg"});
}

}  // namespace
