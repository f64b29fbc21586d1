// The autostart value on Windows: the "Ovisto" value of the user's Run key added, found,
// removed, another copy's left alone, and the failures that are only logged. Each test has a
// registry of its own: HKEY_CURRENT_USER stands for a private key meanwhile.
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "app/ovisto_app.h"
#include "support/stdout_capture.h"
#include "ui/autostart.h"
#include "ui/autostart_windows.h"

namespace {

// Checks how the Run value is written, recognised and removed, with a registry key made anew for
// each test. SetUp maps HKEY_CURRENT_USER to that key, so the code under test and the helpers that
// open kRunKey reach the same private place. Tests prepare a value with setRunText or setRunValue,
// call setAutostart or autostartPresent, and compare the outcome with runValue and the captured
// log lines. TearDown has to lift the mapping before it can delete the key by its name.
constexpr const wchar_t* kExecutable = L"C:\\Program Files\\Ovisto\\ovisto.exe";

// exists stays false both when the Run key is missing and when only the value is.
struct RegistryValue {
    bool exists = false;
    DWORD type = 0;
    std::wstring data;  // as stored, its terminating null included
};

class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = new OvistoApp(nullptr, 1);
        app_->logLevel = 1;
        theApp = app_;
        setAutostartExecutableForTesting(kExecutable);
        // The counter tells the tests of one process apart, and the process id keeps test programs
        // running at the same time from sharing a key.
        static int count = 0;
        name_ = L"Software\\OvistoTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(count++);
        // The key is created while HKEY_CURRENT_USER still means the real one; name_ is relative
        // to that, not to the mapped key.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &user_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
    }
    void TearDown() override {
        // From here on name_ resolves under the real user key again. user_ is a handle of its own
        // and still reaches the private key.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        // A Run key a test has locked is opened up again, so that it can be removed.
        HKEY run = nullptr;
        // Asks for WRITE_DAC alone, which the lock set by a test does not deny. Where a test made
        // no Run key the open fails and there is nothing to unlock.
        if (RegOpenKeyExW(user_, kRunKey, 0, WRITE_DAC, &run) == ERROR_SUCCESS) {
            setSecurity(run, L"D:(A;;KA;;;WD)");
            RegCloseKey(run);
        }
        // Closed before the deletion, since a deleted key lingers until its last handle is closed.
        RegCloseKey(user_);
        EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str()), ERROR_SUCCESS);
        // RegDeleteKeyW refuses a key that still has subkeys, so this fails while another test
        // program has its key here; the result is left unchecked for that reason.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OvistoTests");  // once no test uses it
        setAutostartExecutableForTesting(L"");
    }

    static void setSecurity(HKEY key, const wchar_t* dacl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
        // The conversion allocates the descriptor with LocalAlloc and leaves it to the caller to
        // free.
        LocalFree(descriptor);
    }

    // RegCreateKeyExW opens the key if it exists already and creates missing parents too, so this
    // can be called repeatedly.
    void makeRunKey() {
        HKEY run = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &run, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(run);
    }

    void setRunValue(DWORD type, const void* data, DWORD size) {
        makeRunKey();
        HKEY run = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(run, kRunValueName, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(run);
    }
    void setRunText(const std::wstring& text) {
        // The registry counts bytes and the terminating null belongs to the text: two characters
        // give (2 + 1) * 2 = 6 bytes.
        setRunValue(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    RegistryValue runValue() {
        RegistryValue value;
        HKEY run = nullptr;
        // Only the right to query is requested, so the value can still be read after a test has
        // denied write access.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &run) != ERROR_SUCCESS) {
            return value;
        }
        wchar_t data[4096] = {};
        DWORD size = sizeof data;
        value.exists = RegQueryValueExW(run, kRunValueName, nullptr, &value.type,
                                        reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
        // size comes back in bytes, hence the division. The stored null stays in the string, which
        // is why the expected texts append L'\0'.
        value.data.assign(data, size / sizeof(wchar_t));
        RegCloseKey(run);
        return value;
    }

    OvistoApp* app_ = nullptr;
    std::wstring name_;
    HKEY user_ = nullptr;
};

TEST_F(AutostartTest, AddFindsRemoveForgetsTheValue) {
    EXPECT_FALSE(autostartPresent());
    StdoutCapture output;
    setAutostart(true);  // the Run key is made where a new profile has none yet
    EXPECT_TRUE(autostartPresent());
    RegistryValue value = runValue();
    EXPECT_TRUE(value.exists);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    // The quoted path and its terminating null, counted in the stored size.
    EXPECT_EQ(value.data, std::wstring(L"\"C:\\Program Files\\Ovisto\\ovisto.exe\"") + L'\0');

    setAutostart(true);  // again: the same value
    EXPECT_EQ(runValue().data, value.data);

    setAutostart(false);
    EXPECT_FALSE(autostartPresent());
    EXPECT_FALSE(runValue().exists);
    EXPECT_EQ(output.finish(), "");
}

TEST_F(AutostartTest, WritesTheGivenExecutableAsItIs) {
    // The percent sign must not be doubled here, unlike in a desktop entry, and the last symbol of
    // the folder name takes two wchar_t units.
    setAutostartExecutableForTesting(L"D:\\Мои программы\\100% \U0001F4F7\\ovisto.exe");
    setAutostart(true);
    EXPECT_EQ(runValue().data,
              std::wstring(L"\"D:\\Мои программы\\100% \U0001F4F7\\ovisto.exe\"") + L'\0');
    EXPECT_TRUE(autostartPresent());
}

TEST_F(AutostartTest, PresentOnlyWhileTheValueStartsThisExecutable) {
    struct Case {
        const char* what;
        std::wstring text;
        bool present;
    };
    // Letter case and the surrounding quotes make no difference, but the rest must match as a
    // whole, so an added argument is enough to fail. The long path alone has 600 characters, or
    // 1200 bytes, which is over the limit of 1024.
    const Case cases[] = {
        {"as written", L"\"C:\\Program Files\\Ovisto\\ovisto.exe\"", true},
        {"another letter case", L"\"c:\\program files\\OVISTO\\Ovisto.EXE\"", true},
        {"unquoted", L"C:\\Program Files\\Ovisto\\ovisto.exe", true},
        {"another copy", L"\"D:\\Ovisto\\ovisto.exe\"", false},
        {"with an argument", L"\"C:\\Program Files\\Ovisto\\ovisto.exe\" /hidden", false},
        {"empty", L"", false},
        {"larger than 1024 bytes", L"\"C:\\" + std::wstring(600, L'x') + L"\\ovisto.exe\"", false},
    };
    for (const Case& c : cases) {
        setRunText(c.text);
        EXPECT_EQ(autostartPresent(), c.present) << c.what;
    }
    // The value stored by the last case now names this very executable, so it is the size limit,
    // not the comparison, that gives false.
    setAutostartExecutableForTesting(L"C:\\" + std::wstring(600, L'x') + L"\\ovisto.exe");
    EXPECT_FALSE(autostartPresent()) << "this executable, but too large to read";
    setAutostartExecutableForTesting(kExecutable);
    const DWORD number = 1;
    setRunValue(REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(autostartPresent()) << "not text";
}

TEST_F(AutostartTest, RemovingLeavesAnotherCopysValueAndEnablingTakesItOver) {
    const std::wstring other = L"\"D:\\Ovisto\\ovisto.exe\"";
    setRunText(other);
    StdoutCapture output;
    // Leaving another copy's value in place is not treated as a failure: the log stays empty.
    setAutostart(false);
    EXPECT_EQ(runValue().data, other + L'\0') << "another copy starts with the session as before";
    setAutostart(true);
    EXPECT_EQ(runValue().data, std::wstring(L"\"C:\\Program Files\\Ovisto\\ovisto.exe\"") + L'\0');
    EXPECT_EQ(output.finish(), "");
}

TEST_F(AutostartTest, RemovingAnAbsentValueIsOnlyLogged) {
    // The round without the key comes first, because makeRunKey leaves it there. Both rounds give
    // the same line, so a missing key is reported like a missing value.
    for (const bool withKey : {false, true}) {
        if (withKey) {
            makeRunKey();
        }
        StdoutCapture output;
        setAutostart(false);
        EXPECT_EQ(output.finish(),
                  "RegSetValueEx error #" + std::to_string(ERROR_FILE_NOT_FOUND) + "\n")
            << "Run key there: " << withKey;
    }
    app_->logLevel = 0;
    StdoutCapture quiet;
    setAutostart(false);
    EXPECT_EQ(quiet.finish(), "") << "nothing is logged below the error level";
}

TEST_F(AutostartTest, ARunKeyThisUserMayNotChangeIsLoggedAsNotOpened) {
    setRunText(L"\"D:\\Ovisto\\ovisto.exe\"");
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, WRITE_DAC, &run), ERROR_SUCCESS);
    // P keeps inherited entries out, and the denial of KW stands before the grant of KA because
    // entries are evaluated in order.
    setSecurity(run, L"D:P(D;;KW;;;WD)(A;;KA;;;WD)");  // everyone may read it, nobody change it
    RegCloseKey(run);

    // Removing is refused with the access error although the value belongs to another copy, which
    // would otherwise be passed over without a log line.
    for (const bool enable : {true, false}) {
        StdoutCapture output;
        setAutostart(enable);
        EXPECT_EQ(output.finish(),
                  "RegOpenKeyEx error #" + std::to_string(ERROR_ACCESS_DENIED) + "\n")
            << "enable " << enable;
        EXPECT_EQ(runValue().data, std::wstring(L"\"D:\\Ovisto\\ovisto.exe\"") + L'\0')
            << "neither replaced nor removed, enable " << enable;
    }
}

}  // namespace
