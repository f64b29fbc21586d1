// Sealed secrets on Windows: a value sealed by the system for the user opens in any later run
// of the program, and a blob another program of the same user sealed does not.
#include <windows.h>
// After windows.h.
#include <dpapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings/sealed_secret.h"

namespace {

constexpr const char* kChildVariable = "OVISTO_TEST_SEALED_VALUE";

// Run by the test below in a process of its own: the value it was given opens there.
TEST(SealedSecretWindowsTest, ChildOpensTheValueItWasGiven) {
    const char* sealed = std::getenv(kChildVariable);
    if (sealed == nullptr) {
        GTEST_SKIP() << "only as the child of OpensInAnotherRunOfTheProgram";
    }
    EXPECT_EQ(openSealedSecret(sealed), "hunter2 \xD0\xBF\xD0\xB0\xD1\x80");
}

TEST(SealedSecretWindowsTest, OpensInAnotherRunOfTheProgram) {
    const auto sealed = sealSecret("hunter2 \xD0\xBF\xD0\xB0\xD1\x80");
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(SetEnvironmentVariableA(kChildVariable, sealed->c_str()));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) +
        L"\" --gtest_filter=SealedSecretWindowsTest.ChildOpensTheValueItWasGiven";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
    SetEnvironmentVariableA(kChildVariable, nullptr);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(code, 0u) << "the child could not open the value";
}

TEST(SealedSecretWindowsTest, AnotherProgramsBlobDoesNotOpen) {
    // The same user's DPAPI blob, as a program would seal it that does not bind it to Ovisto.
    char secret[] = "hunter2";
    DATA_BLOB in{7, reinterpret_cast<BYTE*>(secret)};
    DATA_BLOB out{};
    ASSERT_TRUE(
        CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    ASSERT_TRUE(CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &length));
    std::string text(length, '\0');
    ASSERT_TRUE(CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &length));
    text.resize(length);
    LocalFree(out.pbData);
    EXPECT_EQ(openSealedSecret(kDpapiPrefix + text), std::nullopt);
}

}  // namespace
