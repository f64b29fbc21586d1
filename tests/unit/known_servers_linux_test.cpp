// The known-servers file on Linux: where it lives, its modes, the merge and the atomic replace;
// which files and folders are used at all (owners, modes, links, FIFOs, sizes); copies of the
// program trusting at the same moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/known_servers.h"
#include "net/known_servers_linux.h"
#include "net/tls_trust.h"
#include "support/temp_dir.h"

namespace {

// Checks the store from outside: a pin is trusted through net calls, then the file is examined
// with stat and read back byte by byte. The fixture points the store at a fresh temporary folder
// and clears the pins held in memory, because a look-up can be answered from either place. The
// ownership rules are also checked on made-up stat values, which needs neither root nor real
// files. The last test forks processes, since separate programs share the file but not the memory.
const std::string kPinA = "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31
const std::string kPinB =
    std::string(net::kPinPrefix) + "//////////////////////////////////////////8=";  // 0xFF...

// The members' order of life matters: dir is built before the constructor body uses it and is
// destroyed after the destructor body has run.
class KnownServersFile : public ::testing::Test {
  protected:
    KnownServersFile() {
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        // Trust kept for the run belongs to the whole process, so a pin left by an earlier test
        // would answer this one's look-ups.
        net::forgetTrustOfThisRun();
    }
    ~KnownServersFile() override {
        unsetenv("XDG_CONFIG_HOME");
        net::forgetTrustOfThisRun();
    }
    static unsigned mode(const std::string& path) {
        struct stat info {};
        // A failed stat gives 0, which no expected mode equals, so a missing file fails the
        // comparison. The mask drops the file type and the sticky and set-id bits.
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
    TempDir dir;
};

TEST_F(KnownServersFile, LivesInTheConfigFolderPrivateToTheUser) {
    const std::string path = net::knownServersPath();
    EXPECT_EQ(path, dir.file("config/ovisto/known_servers"));
    // Nothing has made the config folder yet, so this call has to create both levels as well as
    // the file.
    ASSERT_TRUE(net::trustServerKey("cam.local:443", kPinA));
    EXPECT_EQ(mode(dir.file("config")), 0700u);
    EXPECT_EQ(mode(dir.file("config/ovisto")), 0700u);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinA + "\n");

    // A relative XDG_CONFIG_HOME is passed over in favour of .config under HOME. The changed
    // answer also shows that the path is worked out anew on each call.
    setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(net::knownServersPath(), dir.file(".config/ovisto/known_servers"));
}

TEST_F(KnownServersFile, TrustingMergesWithWhatIsInTheFileAndReplacesItWhole) {
    const std::string path = net::knownServersPath();
    ASSERT_TRUE(net::trustServerKey("cam.local:443", kPinA));
    // Another copy of the program, or the user, added lines meanwhile.
    writeFileBytes(path, readFileBytes(path) + "# mine\r\nyard:443 " + kPinB + "\n");
    // Taken after the hand edit, so that the inode is that of the very file the next trust has to
    // replace.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    // The host matches whatever its case: the pin changes on the existing line, which keeps its
    // place and its first spelling. Foreign lines stay, though the \r\n ending comes back as \n.
    ASSERT_TRUE(net::trustServerKey("CAM.local:443", kPinB));
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinB + "\n# mine\nyard:443 " + kPinB + "\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not renamed over";
    EXPECT_EQ(mode(path), 0600u);
    // Nothing of the write stays beside it.
    EXPECT_EQ(folderEntries(dir.file("config/ovisto")).size(), 1u);

    // A malformed pin is turned down before it can harm the entry: the earlier pin is still found
    // afterwards. An unknown server gives an empty string, not an error.
    EXPECT_FALSE(net::trustServerKey("cam.local:443", "sha256//short"));
    EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), kPinB);
    EXPECT_EQ(net::lookUpKnownPin("unknown:443"), "");
}

// Groups 100 and 0 have other members; 1000 is the user's own.
bool sharedGroupForTests(gid_t group, uid_t) {
    // The user id is ignored; a fixed answer keeps the table below independent of the groups on
    // the machine running it.
    return group != 1000;
}

TEST(KnownServersOwnership, OnlyTheUsersOwnThatNobodyElseMayWriteIsUsed) {
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool used;
    };
    // The group's write bit counts only if the group is shared: 0660 with group 1000 passes, 0620
    // with group 100 does not, and 0640 passes because group 100 may only read. Write permission
    // for everyone always rules a file out, and the sticky bit in 01777 does not excuse it. Owner
    // 0 is refused like any other stranger.
    const Case cases[] = {
        {"the user's file, 0600", 1000, 1000, S_IFREG | 0600, true},
        {"the user's folder, 0700", 1000, 1000, S_IFDIR | 0700, true},
        {"readable by everyone", 1000, 100, S_IFREG | 0644, true},
        {"a folder everyone may enter", 1000, 100, S_IFDIR | 0755, true},
        {"writable by the user's own group", 1000, 1000, S_IFREG | 0660, true},
        {"a folder the user's own group may write", 1000, 1000, S_IFDIR | 0770, true},
        {"readable by a shared group", 1000, 100, S_IFREG | 0640, true},
        {"writable by a shared group", 1000, 100, S_IFREG | 0620, false},
        {"a folder a shared group may write", 1000, 0, S_IFDIR | 0770, false},
        {"writable by everyone", 1000, 1000, S_IFREG | 0602, false},
        {"a folder everyone may write, sticky", 1000, 1000, S_IFDIR | 01777, false},
        {"another user's", 1001, 1000, S_IFREG | 0600, false},
        {"root's", 0, 0, S_IFREG | 0600, false},
    };
    for (const Case& c : cases) {
        struct stat info {};
        info.st_uid = c.owner;
        info.st_gid = c.group;
        info.st_mode = c.mode;
        // An empty result means that nobody else can write; anything else is an objection.
        EXPECT_EQ(net::writableByOthers(info, 1000, &sharedGroupForTests).empty(), c.used)
            << c.what;
    }
}

TEST(KnownServersOwnership, AnotherAccountsOwnGroupAndAGroupWithoutAnEntryAreShared) {
    const uid_t user = geteuid();
    gid_t othersGroup = 0;
    bool found = false;
    setpwent();
    // The entry may be overwritten by the next getpwent or endpwent, so the group number is copied
    // out. The first account with another user id is enough.
    while (const passwd* entry = getpwent()) {
        if (entry->pw_uid != user) {
            othersGroup = entry->pw_gid;
            found = true;
            break;
        }
    }
    endpwent();
    // A machine may list no other account, and then there is nothing to check here.
    if (found) {
        EXPECT_TRUE(net::groupHasOtherMembers(othersGroup, user)) << othersGroup;
    }
    // A group that cannot be looked up counts as shared, so not knowing leads to refusal. The
    // number still fits an unsigned 32-bit gid_t.
    EXPECT_TRUE(net::groupHasOtherMembers(3999999999u, user));
}

bool writeLine(const std::string& path, const std::string& text) {
    writeFileBytes(path, text);
    // Reading the text back makes a failed write show up as a case that could not be made.
    return readFileBytes(path) == text;
}

// The states known_servers and its folder can be found in, each made in a fresh folder.
TEST_F(KnownServersFile, OneThatMayBeOthersOrIsNoPlainFileIsNotUsedAndTrustHoldsForTheRun) {
    const std::string folder = dir.file("config/ovisto");
    const std::string path = folder + "/known_servers";
    const std::string line = "cam.local:443 " + kPinA + "\n";
    // Lies outside the config folder, so it outlives the clearing between cases. It holds a valid
    // line, so a link that was followed would show up as kPinA being found.
    const std::string elsewhere = dir.file("elsewhere");
    writeFileBytes(elsewhere, line);
    struct Case {
        const char* what;
        std::function<bool()> make;  // false when it could not be made
        bool used;
        bool needsRoot = false;
    };
    // Each unused case differs from a good file in one respect. The link to /dev/zero would never
    // reach an end if read, and a plain blocking open of the FIFO for reading would wait for a
    // writer, so these two also show that the check does not hang.
    const std::vector<Case> cases = {
        {"a file of the user's, 0600", [&] { return writeLine(path, line); }, true},
        {"a file of exactly the largest size taken",
         [&] {
             // The line is 67 bytes, so the filler is the limit less 68 and the final newline
             // brings the total to exactly the limit.
             return writeLine(
                 path,
                 line + std::string(net::kKnownServersMaxBytes - line.size() - 1, '#') + "\n");
         },
         true},
        {"a file writable by everyone",
         [&] { return writeLine(path, line) && chmod(path.c_str(), 0666) == 0; }, false},
        {"a folder writable by everyone",
         [&] { return writeLine(path, line) && chmod(folder.c_str(), 0777) == 0; }, false},
        {"a file of another user's",
         [&] { return writeLine(path, line) && chown(path.c_str(), geteuid() + 1, -1) == 0; },
         false, true},
        {"a folder of another user's",
         [&] { return writeLine(path, line) && chown(folder.c_str(), geteuid() + 1, -1) == 0; },
         false, true},
        {"a link to a good file", [&] { return symlink(elsewhere.c_str(), path.c_str()) == 0; },
         false},
        {"a link to /dev/zero", [&] { return symlink("/dev/zero", path.c_str()) == 0; }, false},
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, false},
        {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }, false},
        {"a file one byte too large",
         [&] {
             // Here the filler is the limit less 66, which with the 67 bytes of the line makes one
             // byte too many.
             return writeLine(
                 path, line + std::string(net::kKnownServersMaxBytes + 1 - line.size(), '#'));
         },
         false},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        // remove_all deletes a link itself and not what it leads to, so elsewhere survives the
        // link cases.
        std::filesystem::remove_all(dir.file("config"));
        ASSERT_EQ(mkdir(dir.file("config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(c.make()) << c.what;
        // Without this, a pin remembered in the case before could answer the look-up instead of
        // the file.
        net::forgetTrustOfThisRun();
        struct stat before {};
        // lstat describes the link itself; stat would describe its target and miss a link that had
        // been replaced.
        ASSERT_EQ(lstat(path.c_str(), &before), 0) << c.what;

        EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), c.used ? kPinA : "") << c.what;
        EXPECT_EQ(net::readKnownServers(path).has_value(), c.used) << c.what;
        const net::TrustKept kept = net::rememberTrust("cam.local:443", kPinB);
        EXPECT_EQ(kept, c.used ? net::TrustKept::Stored : net::TrustKept::ForTheRun) << c.what;
        // The new pin is found in both outcomes, from the file if it was stored and otherwise from
        // memory.
        EXPECT_EQ(net::lookUpKnownPin("CAM.local:443"), kPinB) << c.what;
        if (!c.used) {
            struct stat after {};
            ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.what;
            // Refusing a file also means leaving it alone: same inode, same type and permissions,
            // and nothing written through a link.
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced";
            EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
            EXPECT_EQ(readFileBytes(elsewhere), line) << c.what;
            // The run's trust goes with the run.
            net::forgetTrustOfThisRun();
            EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), "") << c.what;
        }
    }
}

TEST_F(KnownServersFile, TrustingTheKeyTheFileHoldsWritesNothing) {
    const std::string path = net::knownServersPath();
    ASSERT_EQ(net::rememberTrust("cam.local:443", kPinA), net::TrustKept::Stored);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Stored means that the file holds the pin, not that a write took place. As a write replaces
    // the file, an unchanged inode shows there was none.
    EXPECT_EQ(net::rememberTrust("Cam.Local:443", kPinA), net::TrustKept::Stored);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(net::rememberTrust("cam.local:443", "sha256//short"), net::TrustKept::Refused);
}

// Copies of the program trusting servers at the same moment: every one's line stays. Each
// round starts the processes together at a barrier (a pipe they all wait to see closed).
TEST_F(KnownServersFile, CopiesOfTheProgramTrustingAtOnceAllKeepTheirLines) {
    const std::string path = net::knownServersPath();
    constexpr int kCopies = 3;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        // Every round starts without the file, so the copies also race to create it.
        std::filesystem::remove(path);
        int barrier[2];
        ASSERT_EQ(pipe(barrier), 0);
        std::vector<pid_t> children;
        for (int copy = 0; copy < kCopies; ++copy) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // A read sees the end of the pipe only when every write end is closed, so a child
                // that kept its own would wait forever.
                close(barrier[1]);
                char byte;
                while (read(barrier[0], &byte, 1) > 0) {
                }
                const bool trusted = net::rememberTrust("copy" + std::to_string(copy) + ":443",
                                                        kPinA) == net::TrustKept::Stored;
                // Leaves at once, without running the fixture's destructor or the rest of the test
                // run in the child.
                _exit(trusted ? 0 : 1);
            }
            children.push_back(child);
        }
        close(barrier[0]);
        // No byte is ever sent; closing the last write end makes all the waiting reads return 0.
        close(barrier[1]);  // all of them go
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // Read only after every child has ended, and straight from the file, as the pins in the
        // children's memory went with them.
        const auto known = net::readKnownServers(path);
        ASSERT_TRUE(known.has_value());
        for (int copy = 0; copy < kCopies; ++copy) {
            ASSERT_EQ(net::knownPin(*known, "copy" + std::to_string(copy) + ":443"), kPinA)
                << "round " << round << ", the line of copy " << copy << " was lost:\n"
                << readFileBytes(path);
        }
    }
}

}  // namespace
