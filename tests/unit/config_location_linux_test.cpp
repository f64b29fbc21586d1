// Where the configuration file lives on Linux, and file names that are not UTF-8 on their
// way from the file system through a wide string and back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/config_location.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/temp_dir.h"

namespace {

// "Видео" in KOI8-R and in windows-1251: neither is valid UTF-8.
const std::string kKoi8Folder = "\xF7\xC9\xC4\xC5\xCF";
const std::string kCp1251Folder = "\xC2\xE8\xE4\xE5\xEE";

// The file is saved and read again at a path with a folder name that is not UTF-8.
TEST(FileNameTest, SettingsAreSavedAndReadUnderANameThatIsNotUtf8) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    for (const std::string& name : {kKoi8Folder, kCp1251Folder}) {
        const std::string folder = dir.file(name);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::wstring path = configFilePathBeside(fromFileName(folder + "/ovisto"));
        EXPECT_EQ(toFileName(path), folder + "/ovisto.cfg");
        Settings saved;
        saved.port = 4321;
        saveSettings(saved, path);
        EXPECT_NE(readFileBytes(folder + "/ovisto.cfg").find("port 4321\r\n"), std::string::npos);
        Settings back;
        loadSettings(back, path);
        EXPECT_EQ(back.port, 4321);
    }
}

TEST(ConfigLocationTest, TheRunningExecutableIsReadAsItsBytes) {
    EXPECT_EQ(toFileName(runningExecutable()),
              std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(toFileName(configFilePath()),
              std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/ovisto.cfg");
}

// Root may write every folder, so each case runs in a child as an ordinary user (nobody)
// with the folders laid out for it: bin/ owned by root, the home and config folders by the
// user.
struct LocationCase {
    const char* what;
    bool folderWritable;      // bin/ is the user's
    bool fileBeside;          // bin/ovisto.cfg exists
    const char* xdg;          // XDG_CONFIG_HOME below the temporary folder; without a slash as it
                              // stands (empty, relative); null: unset
    const char* expected;     // below the temporary folder
    bool sharedHelp = false;  // share/ovisto/help.txt beside bin/: an install under a prefix
    bool helpBeside = false;  // bin/help.txt
};

void expectLocation(const TempDir& dir, const std::string& binName, const LocationCase& c) {
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    const std::string bin = dir.file(binName);
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir.file("home"));
    chmod(dir.path().c_str(), 0755);
    if (c.fileBeside) {
        writeFileBytes(bin + "/ovisto.cfg", "port 1\r\n");
    }
    if (c.sharedHelp) {
        std::filesystem::create_directories(dir.file("share/ovisto"));
        writeFileBytes(dir.file("share/ovisto/help.txt"), "help");
    }
    if (c.helpBeside) {
        writeFileBytes(bin + "/help.txt", "help");
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("home").c_str(), user, group), 0);
        if (c.folderWritable) {
            ASSERT_EQ(chown(bin.c_str(), user, group), 0);
        }
    }
    chmod(bin.c_str(), c.folderWritable ? 0755 : 0555);
    const std::string expected = dir.file(c.expected);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(group) != 0 || setuid(user) != 0)) {
                std::_Exit(2);
            }
            setenv("HOME", dir.file("home").c_str(), 1);
            if (c.xdg != nullptr) {
                const std::string xdg = c.xdg;
                setenv("XDG_CONFIG_HOME",
                       xdg.find('/') == std::string::npos ? c.xdg : dir.file(xdg).c_str(), 1);
            } else {
                unsetenv("XDG_CONFIG_HOME");
            }
            const std::string got = toFileName(configFilePathFor(fromFileName(bin + "/ovisto")));
            if (got != expected) {
                std::fprintf(stderr, "got %s\n", got.c_str());
                std::_Exit(3);
            }
            // The user's folder is made for the file and kept private.
            const std::string folder = got.substr(0, got.rfind('/'));
            struct stat info {};
            if (stat(folder.c_str(), &info) != 0 ||
                (got != bin + "/ovisto.cfg" && (info.st_mode & 07777) != 0700)) {
                std::_Exit(4);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
    chmod(bin.c_str(), 0755);
}

TEST(ConfigLocationTest, BesideTheExecutableOrInTheUsersConfigurationFolder) {
    const LocationCase cases[] = {
        {"a folder the user may write", true, false, "home/xdg", "bin/ovisto.cfg"},
        {"a file beside a read-only executable", false, true, "home/xdg", "bin/ovisto.cfg"},
        {"a read-only folder without the file", false, false, "home/xdg",
         "home/xdg/ovisto/ovisto.cfg"},
        {"XDG_CONFIG_HOME unset", false, false, nullptr, "home/.config/ovisto/ovisto.cfg"},
        {"XDG_CONFIG_HOME empty", false, false, "", "home/.config/ovisto/ovisto.cfg"},
        {"XDG_CONFIG_HOME relative", false, false, "config", "home/.config/ovisto/ovisto.cfg"},
        // bin/ of an install under a prefix is not the viewer's own folder, even for a user
        // who may write it (root and /usr/bin); a file put there is still read.
        {"a writable bin/ of a prefix install", true, false, "home/xdg",
         "home/xdg/ovisto/ovisto.cfg", true},
        {"a file in bin/ of a prefix install", true, true, "home/xdg", "bin/ovisto.cfg", true},
        {"a copy with its own help.txt", true, false, "home/xdg", "bin/ovisto.cfg", true, true},
    };
    for (const LocationCase& c : cases) {
        TempDir dir;
        expectLocation(dir, "bin", c);
    }
}

TEST(ConfigLocationTest, AFolderNameThatIsNotUtf8StaysAsItIs) {
    for (const bool writable : {true, false}) {
        TempDir dir;
        const std::string bin = kCp1251Folder + "/bin";
        const std::string beside = bin + "/ovisto.cfg";
        const LocationCase c{"a windows-1251 folder name", writable, false, "home/xdg",
                             writable ? beside.c_str() : "home/xdg/ovisto/ovisto.cfg"};
        expectLocation(dir, bin, c);
    }
}

}  // namespace
