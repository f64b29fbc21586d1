// The autostart entry on Linux: added, found, removed, and the failures that are only logged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ovisto_app.h"
#include "settings/text_codec.h"
#include "support/app_config.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "ui/autostart.h"
#include "ui/autostart_linux.h"

namespace {

// Exercises the desktop entry that starts the program with the session, from its text to the file
// written, found and removed under a private XDG_CONFIG_HOME. The fixture publishes an application
// with logLevel 1, so failures appear as lines on standard output, which the tests capture and
// compare with errno values. To check the Exec line, the helpers read it back in a launcher's
// order: execValue undoes the escapes of the entry first, then execArgument or execArguments
// undoes the quoting beneath them. One test goes further and runs the resulting command in a child
// process.
class AutostartTest : public ::testing::Test {
  protected:
    // config_ is a member, so it is built before SetUp runs and the private folder is in place
    // when the OvistoApp constructor reads its configuration.
    void SetUp() override {
        app_ = new OvistoApp(nullptr, 1);
        app_->logLevel = 1;
        theApp = app_;
        // A fixed path keeps the expected entry text independent of where the test binary lies.
        setAutostartExecutableForTesting(L"/opt/ovisto/ovisto");
    }
    void TearDown() override { setAutostartExecutableForTesting(L""); }

    // Only the path is put together here. Tests that need the folder beforehand create xdg and
    // then autostart, since mkdir makes one level at a time.
    std::string folder() const { return config_.dir().file("xdg") + "/autostart"; }

    ScopedConfigFile config_;  // XDG_CONFIG_HOME in a private folder
    OvistoApp* app_ = nullptr;
};

// A folder that cannot be opened gives an empty list, just as an empty one does. Names come in the
// order of readdir, which is enough for tests that expect one entry at most.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// The Exec value with the escapes of a desktop entry's values undone (\s \n \t \r \\), as a
// launcher reads it before it splits the arguments.
std::string execValue(const std::string& entry) {
    // The search includes the line break before the key, so Exec is found only at the start of a
    // later line; 6 is the length of "\nExec=". Searching for the end from start + 1 skips that
    // same line break. A line break inside the path does not cut the value short, as long as it is
    // written as a backslash and an n.
    const auto start = entry.find("\nExec=");
    const auto end = entry.find('\n', start + 1);
    const std::string value = entry.substr(start + 6, end - start - 6);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as an ordinary
        // character.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            // Whatever follows the backslash and is not a listed letter stands for itself, so a
            // doubled backslash becomes one.
            unescaped += next == 's'   ? ' '
                         : next == 'n' ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    return unescaped;
}

// The Exec value read back as a desktop launcher reads it: the value's escapes first, then
// the quoting of the one argument.
std::string execArgument(const std::string& entry) {
    const std::string unescaped = execValue(entry);
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_GE(unescaped.size(), 2u);
    EXPECT_EQ(unescaped.front(), '"');
    EXPECT_EQ(unescaped.back(), '"');
    std::string argument;
    // The loop starts after the opening quote and stops before the closing one, leaving only the
    // text between them.
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') {
            argument += unescaped[++i];
        } else if (unescaped[i] == '%') {
            // A percent sign has to be doubled to be literal: "100%%" reads back as "100%".
            EXPECT_EQ(unescaped[i + 1], '%') << "a lone % is a field code";
            argument += unescaped[++i];
        } else {
            // Inside double quotes these three characters must follow a backslash, and the branch
            // above would then have consumed them. Meeting one here means that the quoting missed
            // it.
            EXPECT_TRUE(unescaped[i] != '"' && unescaped[i] != '`' && unescaped[i] != '$')
                << "unescaped " << unescaped[i] << " in " << unescaped;
            argument += unescaped[i];
        }
    }
    return argument;
}

// The Exec value split into arguments as a launcher does it: the value's escapes, then
// arguments between spaces, each either bare or in double quotes with \" \` \$ \\ inside.
std::vector<std::string> execArguments(const std::string& entry) {
    // Unlike execArgument this accepts several arguments, bare or quoted, and leaves percent signs
    // as they stand.
    const std::string unescaped = execValue(entry);
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        // A quoted argument may contain spaces, and an empty pair of quotes still counts as an
        // argument.
        if (unescaped[i] == '"') {
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\') {
                    ++i;
                }
                argument += unescaped[i];
            }
            // Steps over the closing quote, so that the next round starts on the space or argument
            // after it.
            ++i;
        } else {
            for (; i < unescaped.size() && unescaped[i] != ' '; ++i) {
                argument += unescaped[i];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// A folder named in windows-1251 or KOI8-R is no UTF-8, which an entry must be: the entry
// stays valid text all the same, and what it starts is exactly that file.
TEST_F(AutostartTest, AnExecutableUnderANameThatIsNotUtf8IsStartedAsItIs) {
    TempDir dir;
    // Besides bytes that are not UTF-8, the names carry characters with a meaning to a shell, to
    // the quoting or to field codes: an apostrophe, a space, $, %f, a backslash, a double quote
    // and a backtick.
    const std::string names[] = {"\xC2\xE8\xE4\xE5\xEE 1251", "\xF7\xC9\xC4\xC5\xCF's $x",
                                 "\xC2\xE8\xE4\xE5\xEE%f\\\"`"};
    for (const std::string& name : names) {
        const std::string folder = dir.file(name);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string program = folder + "/ovisto";
        const std::string marker = dir.file("started");
        // The program is a small script that leaves a marker. The marker lies outside the oddly
        // named folder, so the script's own text does not depend on that name.
        writeFileBytes(program, "#!/bin/sh\necho started > '" + marker + "'\n");
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);

        const std::string entry = autostartEntryText(fromFileName(program));
        EXPECT_TRUE(isUtf8(entry)) << entry;
        const std::vector<std::string> arguments = execArguments(entry);
        ASSERT_FALSE(arguments.empty()) << entry;
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            // execv wants pointers to non-const characters. They point into the strings of
            // arguments, which therefore has to stay unchanged until the call.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t child = fork();
        // execv returns only when it fails. _Exit then ends the child without running the exit
        // handlers or flushing the buffers it copied from the test process, and 127 makes the
        // status check in the parent fail.
        if (child == 0) {
            execv(argv[0], argv.data());
            std::_Exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << entry;
        EXPECT_EQ(readFileBytes(marker), "started\n") << entry;
        // Without this the next name could pass on the marker left by the previous one.
        unlink(marker.c_str());
    }
}

TEST_F(AutostartTest, AddFindsRemoveForgetsTheEntry) {
    EXPECT_EQ(autostartEntryPath(), folder() + "/Ovisto.desktop");
    EXPECT_FALSE(autostartPresent());

    StdoutCapture output;
    setAutostart(true);
    EXPECT_TRUE(autostartPresent());
    EXPECT_EQ(readFileBytes(autostartEntryPath()),
              "[Desktop Entry]\nType=Application\nName=Ovisto\nExec=\"/opt/ovisto/ovisto\"\n");
    // Written whole through a temporary file that does not stay behind.
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"Ovisto.desktop"});

    setAutostart(true);  // again: replaced, still one entry
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"Ovisto.desktop"});

    setAutostart(false);
    EXPECT_FALSE(autostartPresent());
    EXPECT_TRUE(folderEntries(folder()).empty());
    // Adding, replacing and removing an entry that exists all succeed without a log line, even at
    // the error level.
    EXPECT_EQ(output.finish(), "");
}

// The test makes neither the folder nor the entry, and the failure is still reported as one of the
// value (RegSetValueEx with ENOENT), not as a folder that would not open.
TEST_F(AutostartTest, RemovingAnAbsentEntryIsOnlyLogged) {
    StdoutCapture output;
    setAutostart(false);
    EXPECT_EQ(output.finish(), "RegSetValueEx error #" + std::to_string(ENOENT) + "\n");
    EXPECT_FALSE(autostartPresent());
}

TEST_F(AutostartTest, NothingIsLoggedBelowTheErrorLevel) {
    app_->logLevel = 0;
    StdoutCapture output;
    setAutostart(false);
    EXPECT_EQ(output.finish(), "");
}

// Adding and removing both stop at the folder with ENOTDIR, and the file in its place keeps its
// content.
TEST_F(AutostartTest, AFolderThatCannotBeOpenedIsLoggedForAddAndRemove) {
    // A regular file where the folder belongs (permissions would not stop root).
    ::mkdir(config_.dir().file("xdg").c_str(), 0700);
    writeFileBytes(folder(), "not a folder");
    for (const bool enable : {true, false}) {
        StdoutCapture output;
        setAutostart(enable);
        EXPECT_EQ(output.finish(), "RegOpenKeyEx error #" + std::to_string(ENOTDIR) + "\n")
            << "enable " << enable;
    }
    EXPECT_FALSE(autostartPresent());
    EXPECT_EQ(readFileBytes(folder()), "not a folder");
}

TEST_F(AutostartTest, AFolderThisUserMayNotChangeIsLoggedAsNotOpened) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    ::mkdir(config_.dir().file("xdg").c_str(), 0700);
    ::mkdir(folder().c_str(), 0700);
    writeFileBytes(autostartEntryPath(), "[Desktop Entry]\nExec=/elsewhere\n");
    ::chmod(folder().c_str(), 0500);
    // Mode 0500 still lets the folder be listed and entered but not changed, so adding and
    // removing both end in EACCES, logged under the name used for opening.
    for (const bool enable : {true, false}) {
        StdoutCapture output;
        setAutostart(enable);
        EXPECT_EQ(output.finish(), "RegOpenKeyEx error #" + std::to_string(EACCES) + "\n")
            << "enable " << enable;
    }
    ::chmod(folder().c_str(), 0700);
    // Neither replaced nor removed.
    EXPECT_EQ(readFileBytes(autostartEntryPath()), "[Desktop Entry]\nExec=/elsewhere\n");
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsLoggedAndLeavesNoTemporaryFile) {
    // A non-empty folder under the entry's name cannot be replaced by a file.
    ::mkdir(config_.dir().file("xdg").c_str(), 0700);
    ::mkdir(folder().c_str(), 0700);
    ::mkdir(autostartEntryPath().c_str(), 0700);
    writeFileBytes(autostartEntryPath() + "/keep", "x");

    StdoutCapture output;
    setAutostart(true);
    const std::string logged = output.finish();
    // rfind with position 0 tests for a prefix. The error number is left open, except that it must
    // not be 0.
    EXPECT_EQ(logged.rfind("RegSetValueEx error #", 0), 0u) << logged;
    EXPECT_NE(logged, "RegSetValueEx error #0\n");
    // The one name left is the obstructing folder itself, so the temporary file is gone; a folder
    // under the entry's name does not count as present either.
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"Ovisto.desktop"});
    EXPECT_FALSE(autostartPresent());
}

TEST_F(AutostartTest, PresentOnlyWhileTheEntryFits1024Bytes) {
    ::mkdir(config_.dir().file("xdg").c_str(), 0700);
    ::mkdir(folder().c_str(), 0700);
    struct Case {
        std::size_t size;
        bool present;
    };
    // The limit is inclusive: 1024 bytes still count and 1025 do not. An empty file counts as
    // well.
    for (const Case c : {Case{0, true}, Case{1024, true}, Case{1025, false}, Case{5000, false}}) {
        writeFileBytes(autostartEntryPath(), std::string(c.size, 'x'));
        EXPECT_EQ(autostartPresent(), c.present) << c.size << " bytes";
    }
    // The content is not compared with this executable.
    writeFileBytes(autostartEntryPath(), "[Desktop Entry]\nExec=/somewhere/else\n");
    EXPECT_TRUE(autostartPresent());
}

TEST_F(AutostartTest, ExecQuotesAndEscapesThePath) {
    const std::vector<std::string> paths = {
        "/opt/ovisto/ovisto",
        "/home/user/My Programs/ovisto",
        "/tmp/say \"hi\"/ovisto",
        "/tmp/$HOME/`id`/ovisto",
        "/tmp/back\\slash/ovisto",
        "/tmp/100%/%f/ovisto",
        "/tmp/tab\tand\nnewline/ovisto",
        "/tmp/Видео наблюдение/ovisto",
    };
    for (const std::string& path : paths) {
        const std::string entry = autostartEntryText(fromUtf8(path));
        EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Ovisto\nExec=", 0), 0u);
        // One line per key: the path's own line breaks are escaped.
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 4) << entry;
        // Reading the value back must give the path byte for byte, which covers both layers of
        // escaping at once.
        EXPECT_EQ(execArgument(entry), path);
    }
    // Both layers spelled out: quoting turns each " of the path into \", and the escaping of the
    // entry then doubles that backslash, so the file holds \\" for each of them.
    EXPECT_EQ(autostartEntryText(L"/a b/\"c\""),
              std::string("[Desktop Entry]\nType=Application\n"
                          "Name=Ovisto\nExec=\"/a b/\\\\\"c\\\\\"\"\n"));
}

TEST_F(AutostartTest, SetAutostartWritesTheGivenExecutable) {
    setAutostartExecutableForTesting(L"/home/user/My Programs/ovisto");
    setAutostart(true);
    EXPECT_EQ(execArgument(readFileBytes(autostartEntryPath())), "/home/user/My Programs/ovisto");
}

TEST_F(AutostartTest, TheFolderFollowsXdgConfigHome) {
    // Both values are copied into strings, because a later setenv or unsetenv may invalidate what
    // getenv returned.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    struct Case {
        const char* xdg;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {"/x/config", "/x/config/autostart/Ovisto.desktop"},
        {nullptr, home + "/.config/autostart/Ovisto.desktop"},
        {"", home + "/.config/autostart/Ovisto.desktop"},
        {"relative/config", home + "/.config/autostart/Ovisto.desktop"},
    };
    // An unset, empty or relative XDG_CONFIG_HOME falls back to .config under HOME; only an
    // absolute path is used. The cases compare paths and write nothing, and the check does not
    // stop the test, so the variable is put back afterwards in any case.
    for (const Case& c : cases) {
        if (c.xdg != nullptr) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(autostartEntryPath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
