// What a save of the settings file reports: the errno of the step that failed and whether the
// file was written in place, with the old file whole after every failure; the check made at
// start foresees what a save meets; and the text the user is told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/save_report.h"
#include "settings/settings.h"
#include "settings/text_codec.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kOld = "host old-server\r\nport 1234\r\n";

// Permissions do not bind root: as root, the saver is an ordinary user the folder is handed to.
constexpr uid_t kOrdinary = 65534;

struct Outcome {
    int refusal = -1;  // what the check at start said before the save
    SaveResult result;
};

// Checks and saves `path` in a child process running as the saver, and returns what both said.
Outcome checkAndSaveAsTheSaver(const std::string& path) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (geteuid() == 0 && (setgid(kOrdinary) != 0 || setuid(kOrdinary) != 0)) {
            std::_Exit(2);
        }
        setenv("XDG_CONFIG_HOME", "/nonexistent-key-folder", 1);
        Outcome outcome;
        outcome.refusal = settingsSaveRefusal(fromUtf8(path));
        outcome.result = saveSettings(Settings(), fromUtf8(path));
        std::_Exit(write(channel[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 3);
    }
    close(channel[1]);
    Outcome outcome;
    EXPECT_EQ(read(channel[0], &outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return outcome;
}

struct SaveCase {
    const char* what;
    // Makes the situation in `folder`, a folder of the saver's own, and gives the path to save.
    std::function<std::string(const std::string& folder)> make;
    SaveResult result;
    int refusal;
    bool written;  // the new text is in the file; otherwise it holds what it held before
};

void own(const std::string& path) {
    if (geteuid() == 0) {
        EXPECT_EQ(lchown(path.c_str(), kOrdinary, kOrdinary), 0) << path;
    }
}

std::string oldFile(const std::string& folder, mode_t mode) {
    const std::string path = folder + "/ovisto.cfg";
    writeFileBytes(path, kOld);
    own(path);
    chmod(path.c_str(), mode);
    return path;
}

const SaveCase kCases[] = {
    {"a new file in a folder that takes it",
     [](const std::string& folder) { return folder + "/ovisto.cfg"; },
     {0, false},
     0,
     true},
    {"a file replaced",
     [](const std::string& folder) { return oldFile(folder, 0600); },
     {0, false},
     0,
     true},
    {"no file, the folder read-only",
     [](const std::string& folder) {
         chmod(folder.c_str(), 0500);
         return folder + "/ovisto.cfg";
     },
     {EACCES, true},
     EACCES,
     false},
    {"a writable file in a read-only folder",
     [](const std::string& folder) {
         const std::string path = oldFile(folder, 0600);
         chmod(folder.c_str(), 0500);
         return path;
     },
     {0, true},
     0,
     true},
    {"a read-only file",
     [](const std::string& folder) { return oldFile(folder, 0400); },
     {EACCES, false},
     EACCES,
     false},
    {"a read-only file in a read-only folder",
     [](const std::string& folder) {
         const std::string path = oldFile(folder, 0400);
         chmod(folder.c_str(), 0500);
         return path;
     },
     {EACCES, false},
     EACCES,
     false},
    {"a folder that is not there",
     [](const std::string& folder) { return folder + "/missing/ovisto.cfg"; },
     {ENOENT, false},
     ENOENT,
     false},
    {"a folder in the file's place",
     [](const std::string& folder) {
         const std::string path = folder + "/ovisto.cfg";
         std::filesystem::create_directory(path);
         own(path);
         return path;
     },
     {EISDIR, false},
     EISDIR,
     false},
    // A full disk, which no check beforehand can see.
    {"a link to /dev/full",
     [](const std::string& folder) {
         const std::string path = folder + "/ovisto.cfg";
         std::filesystem::create_symlink("/dev/full", path);
         own(path);
         return path;
     },
     {ENOSPC, true},
     0,
     false},
};

TEST(SaveResultTest, SaysWhatFailedAndLeavesTheOldFileWhole) {
    for (const SaveCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        chmod(dir.path().c_str(), 0755);  // the saver reaches its folder through it
        const std::string folder = dir.file("saver");
        std::filesystem::create_directory(folder);
        own(folder);
        chmod(folder.c_str(), 0700);
        const std::string path = c.make(folder);
        const std::vector<std::string> before = folderEntries(dir.path());
        const bool hadFile = std::filesystem::exists(std::filesystem::symlink_status(path));
        std::vector<std::string> entriesBefore = folderEntries(folder);

        const Outcome outcome = checkAndSaveAsTheSaver(path);

        EXPECT_EQ(outcome.result, c.result)
            << "error " << outcome.result.error << " (" << std::strerror(outcome.result.error)
            << "), in place " << outcome.result.inPlace;
        EXPECT_EQ(outcome.refusal, c.refusal) << std::strerror(outcome.refusal);
        chmod(folder.c_str(), 0700);
        if (c.written) {
            EXPECT_TRUE(readFileBytes(path).starts_with("host localhost\r\n"));
        } else if (hadFile && std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(readFileBytes(path), kOld);
        }
        if (!hadFile && c.written) {
            entriesBefore.push_back("ovisto.cfg");
        }
        EXPECT_EQ(folderEntries(folder), entriesBefore)
            << "a temporary file left behind, or one missing";
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
    struct stat device {};
    ASSERT_EQ(stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << "the device was replaced by a file";
}

TEST(SaveFailureTextTest, NamesTheFileAndTheSystemsReason) {
    std::setlocale(LC_ALL, "C");
    struct Case {
        std::wstring path;
        int error;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"/home/user/.config/ovisto/ovisto.cfg", EACCES,
         L"Настройки не сохранены: /home/user/.config/ovisto/ovisto.cfg: Permission denied"},
        {L"/media/флешка/ovisto/ovisto.cfg", ENOSPC,
         L"Настройки не сохранены: /media/флешка/ovisto/ovisto.cfg: No space left on device"},
        {L"/mnt/cd/ovisto.cfg", EROFS,
         L"Настройки не сохранены: /mnt/cd/ovisto.cfg: Read-only file system"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saveFailureText(c.path, c.error), c.text);
    }
}

}  // namespace
