// The known-servers file on Windows: in the user's folder of the viewer, the merge and the
// replace by a new file, a lock file beside it and nothing else left; which files are used at all
// (a folder in its place, a link, a file too large); threads trusting at the same moment.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/known_servers.h"
#include "net/tls_trust.h"
#include "settings/config_path_seam.h"
#include "settings/text_codec.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace {

const std::string kPinA = "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31
const std::string kPinB =
    std::string(net::kPinPrefix) + "//////////////////////////////////////////8=";  // 0xFF...

// The file's identity on its volume: a file replaced by another has a new one.
ULONGLONG fileIndex(const std::string& path) {
    const HANDLE file = CreateFileW(fromUtf8(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return ok ? (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

class KnownServersFile : public ::testing::Test {
  protected:
    KnownServersFile() {
        setUserConfigFolderForTesting(fromUtf8(folder));
        net::forgetTrustOfThisRun();
    }
    ~KnownServersFile() override {
        setUserConfigFolderForTesting(L"");
        net::forgetTrustOfThisRun();
    }
    TempDir dir;
    const std::string folder = dir.file("Ovisto");
};

TEST_F(KnownServersFile, LivesInTheUsersFolderAndIsReplacedWholeWithOnlyItsLockBesideIt) {
    const std::string path = net::knownServersPath();
    EXPECT_EQ(path, folder + "\\known_servers");
    ASSERT_TRUE(net::trustServerKey("cam.local:443", kPinA));
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinA + "\n");

    // Another copy of the program, or the user, added lines meanwhile.
    writeFileBytes(path, readFileBytes(path) + "# mine\r\nyard:443 " + kPinB + "\n");
    const ULONGLONG before = fileIndex(path);
    ASSERT_NE(before, 0u);
    ASSERT_EQ(net::rememberTrust("CAM.local:443", kPinB), net::TrustKept::Stored);
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinB + "\n# mine\nyard:443 " + kPinB + "\n");
    EXPECT_NE(fileIndex(path), before) << "written in place, not replaced";
    EXPECT_EQ(folderEntries(folder),
              (std::vector<std::string>{"known_servers", "known_servers.lock"}));

    // The key it holds already: nothing written.
    const ULONGLONG stored = fileIndex(path);
    EXPECT_EQ(net::rememberTrust("Cam.Local:443", kPinB), net::TrustKept::Stored);
    EXPECT_EQ(fileIndex(path), stored);
    EXPECT_EQ(net::rememberTrust("cam.local:443", "sha256//short"), net::TrustKept::Refused);
    EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), kPinB);
    EXPECT_EQ(net::lookUpKnownPin("unknown:443"), "");
}

// The states known_servers can be found in, each made in a fresh folder.
TEST_F(KnownServersFile, OneThatIsNoPlainFileOrTooLargeIsNotUsedAndTrustHoldsForTheRun) {
    const std::string path = folder + "\\known_servers";
    const std::string line = "cam.local:443 " + kPinA + "\n";
    const std::string elsewhere = dir.file("elsewhere");
    writeFileBytes(elsewhere, line);
    const auto write = [&](const std::string& text) {
        writeFileBytes(path, text);
        return readFileBytes(path) == text;
    };
    struct Case {
        const char* what;
        std::function<bool()> make;  // false when it could not be made
        bool used;
    };
    const std::vector<Case> cases = {
        {"a plain file", [&] { return write(line); }, true},
        {"a file of exactly the largest size taken",
         [&] {
             return write(line + std::string(net::kKnownServersMaxBytes - line.size() - 1, '#') +
                          "\n");
         },
         true},
        {"a file one byte too large",
         [&] {
             return write(line + std::string(net::kKnownServersMaxBytes + 1 - line.size(), '#'));
         },
         false},
        {"a folder", [&] { return CreateDirectoryW(fromUtf8(path).c_str(), nullptr) != FALSE; },
         false},
        {"a link to a good file",
         [&] {
             return CreateSymbolicLinkW(fromUtf8(path).c_str(), fromUtf8(elsewhere).c_str(), 0) !=
                    FALSE;
         },
         false},
    };
    for (const Case& c : cases) {
        if (runningUnderWine() && std::string(c.what) == "a link to a good file") {
            continue;  // Wine makes a link of the host's, which it shows as the file it leads to
        }
        std::filesystem::remove_all(fromUtf8(folder));
        ASSERT_TRUE(CreateDirectoryW(fromUtf8(folder).c_str(), nullptr)) << c.what;
        if (!c.make()) {
            ADD_FAILURE() << c.what << " could not be made";
            continue;
        }
        net::forgetTrustOfThisRun();
        EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), c.used ? kPinA : "") << c.what;
        EXPECT_EQ(net::readKnownServers(path).has_value(), c.used) << c.what;
        const net::TrustKept kept = net::rememberTrust("cam.local:443", kPinB);
        EXPECT_EQ(kept, c.used ? net::TrustKept::Stored : net::TrustKept::ForTheRun) << c.what;
        EXPECT_EQ(net::lookUpKnownPin("CAM.local:443"), kPinB) << c.what;
        if (!c.used) {
            EXPECT_EQ(readFileBytes(elsewhere), line) << c.what;
            net::forgetTrustOfThisRun();
            EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), "") << c.what;
        }
    }
}

TEST_F(KnownServersFile, AMissingFolderIsMadeAndAMissingFileTrustsNobody) {
    EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), "");
    const auto known = net::readKnownServers(net::knownServersPath());
    ASSERT_TRUE(known.has_value());
    EXPECT_TRUE(known->lines.empty());
    ASSERT_EQ(net::rememberTrust("cam.local:443", kPinA), net::TrustKept::Stored);
    EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), kPinA);
}

// Threads trusting servers at the same moment, each with a lock handle of its own as copies of
// the program would have: every one's line stays.
TEST_F(KnownServersFile, TrustGivenAtTheSameMomentKeepsEveryLine) {
    const std::string path = net::knownServersPath();
    constexpr int kCopies = 4;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(fromUtf8(path));
        std::vector<std::thread> copies;
        std::vector<int> stored(kCopies, 0);
        for (int copy = 0; copy < kCopies; ++copy) {
            copies.emplace_back([copy, &stored] {
                stored[copy] = net::rememberTrust("copy" + std::to_string(copy) + ":443", kPinA) ==
                               net::TrustKept::Stored;
            });
        }
        for (std::thread& copy : copies) {
            copy.join();
        }
        const auto known = net::readKnownServers(path);
        ASSERT_TRUE(known.has_value());
        for (int copy = 0; copy < kCopies; ++copy) {
            EXPECT_EQ(stored[copy], 1) << "round " << round << ", copy " << copy;
            ASSERT_EQ(net::knownPin(*known, "copy" + std::to_string(copy) + ":443"), kPinA)
                << "round " << round << ", the line of copy " << copy << " was lost:\n"
                << readFileBytes(path);
        }
    }
}

}  // namespace
