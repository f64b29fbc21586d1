// Sealed secrets on Linux: the per-user key behind them, where it lives, how it is made, and
// that nothing but the key that sealed a value opens it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/sealed_secret.h"
#include "support/temp_dir.h"

namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Each test has its own key folder, never the real one.
class SealedSecretTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        setenv("HOME", dir.file("home").c_str(), 1);
    }

    std::string keyPath() const { return dir.file("config/ovisto/key"); }

    TempDir dir;
};

TEST_F(SealedSecretTest, FindsTheKeyUnderTheUsersConfigFolder) {
    EXPECT_EQ(secretKeyPath(), keyPath());
    setenv("XDG_CONFIG_HOME", (dir.file("config") + "//").c_str(), 1);
    EXPECT_EQ(secretKeyPath(), keyPath());
    // Unset, empty or relative: the folder under the home directory.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        if (xdg == nullptr) {
            unsetenv("XDG_CONFIG_HOME");
        } else {
            setenv("XDG_CONFIG_HOME", xdg, 1);
        }
        EXPECT_EQ(secretKeyPath(), dir.file("home/.config/ovisto/key")) << (xdg ? xdg : "unset");
    }
}

TEST_F(SealedSecretTest, MakesAPrivateKeyOnFirstNeedAndKeepsIt) {
    EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
    const auto first = sealSecret("x");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::filesystem::file_size(keyPath()), 32u);
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_EQ(modeOf(dir.file("config/ovisto")), 0700u);
    EXPECT_EQ(modeOf(dir.file("config")), 0700u);  // made here, so private too
    const std::string key = readFileBytes(keyPath());

    const auto second = sealSecret("y");
    EXPECT_EQ(readFileBytes(keyPath()), key) << "the key is made once";
    EXPECT_EQ(openSealedSecret(*first), "x");
    EXPECT_EQ(openSealedSecret(*second), "y");
    // Nothing but the key is left in its folder.
    EXPECT_EQ(folderEntries(dir.file("config/ovisto")).size(), 1u);
}

TEST_F(SealedSecretTest, CannotOpenWithoutTheKeyThatSealed) {
    const auto sealed = sealSecret("secret");
    ASSERT_TRUE(sealed.has_value());
    const std::string key = readFileBytes(keyPath());

    // Another user's key.
    TempDir other;
    setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
    ASSERT_TRUE(sealSecret("theirs").has_value());
    EXPECT_EQ(openSealedSecret(*sealed), std::nullopt);

    // A lost key: opening does not make a new one.
    TempDir empty;
    setenv("XDG_CONFIG_HOME", empty.path().c_str(), 1);
    EXPECT_EQ(openSealedSecret(*sealed), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(empty.file("ovisto")));

    // The right key again.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    EXPECT_EQ(openSealedSecret(*sealed), "secret");
    EXPECT_EQ(readFileBytes(keyPath()), key);
}

TEST_F(SealedSecretTest, LeavesAForeignKeyFileAlone) {
    // A file of the wrong size is not a key: nothing opens or seals with it, and it stays.
    std::filesystem::create_directories(dir.file("config/ovisto"));
    writeFileBytes(keyPath(), "not a key");
    EXPECT_EQ(sealSecret("x"), std::nullopt);
    EXPECT_EQ(readFileBytes(keyPath()), "not a key");

    // No folder can be made for a key: nothing to seal with.
    writeFileBytes(dir.file("blocked"), "");
    setenv("XDG_CONFIG_HOME", dir.file("blocked").c_str(), 1);
    EXPECT_EQ(sealSecret("x"), std::nullopt);
}

}  // namespace
