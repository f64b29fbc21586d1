// The text conversions against the system's own on Windows: the windows-1251 table agrees
// with MultiByteToWideChar whatever code page the system runs with, UTF-16 pairs are one
// character, and the system's error texts fit after a path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "settings/text_codec.h"

namespace {

std::wstring systemDecoded(UINT codePage, const std::string& bytes) {
    wchar_t out[8] = {};
    const int n =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out, 8);
    return std::wstring(out, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST(Windows1251Test, AgreesWithTheSystemForEveryByteItMaps) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) {
            continue;  // no character in the code page; the system gives U+0098 or a default
        }
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(decodeWindows1251(byte), systemDecoded(1251, byte)) << "byte " << b;
    }
    EXPECT_EQ(decodeWindows1251("\x98"), L"");
    // Whatever the system's own ANSI code page is.
    EXPECT_EQ(decodeCodePage("\xCA\xE0\xEC\xE5\xF0\xE0", kAnsiCodePage), L"Камера")
        << "ANSI code page " << GetACP();
}

TEST(SystemCodePageTest, NamesTheSystemKnows) {
    EXPECT_EQ(decodeCodePage("\xF7\xC9\xC4\xC5\xCF", "CP20866"), L"Видео");  // KOI8-R
    EXPECT_EQ(decodeCodePage("caf\xE9", "windows-1252"), L"café");
    EXPECT_EQ(decodeCodePage("\xD0\x92", "UTF-8"), L"В");
    EXPECT_EQ(decodeCodePage("\xC3", "UTF-8"), L"");  // cut short: does not convert
    for (const char* unknown : {"KOI8-R", "CP", "WINDOWS-", "CP12x", "NO-SUCH-CODE-PAGE"}) {
        EXPECT_EQ(decodeCodePage("abc", unknown), L"") << unknown;
    }
}

TEST(Utf16Test, APairIsOneCharacterAndALoneHalfNone) {
    const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(toUtf8(pair), "\xF0\x9F\x98\x80");
    EXPECT_EQ(fromUtf8("\xF0\x9F\x98\x80"), pair);
    // The low half of a pair can have the value of an escaped byte (U+10080 is D800 DC80):
    // only a lone one is a byte of a file name.
    const std::wstring escapedLookalike = {static_cast<wchar_t>(0xD800),
                                           static_cast<wchar_t>(0xDC80)};
    EXPECT_EQ(toFileName(escapedLookalike), "\xF0\x90\x82\x80");
    EXPECT_EQ(fromFileName("\xF0\x90\x82\x80"), escapedLookalike);
    EXPECT_EQ(toFileName(std::wstring(1, static_cast<wchar_t>(0xDC80))), "\x80");
    // A high half without its low one has no UTF-8 form.
    EXPECT_EQ(toUtf8({static_cast<wchar_t>(0xD83D), L'x'}),
              "\xEF\xBF\xBD"
              "x");
    // The system's own conversion agrees for valid text.
    const std::wstring text = L"Камера \U0001F4F7 №1";
    char bytes[64] = {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes,
                                      sizeof bytes, nullptr, nullptr);
    EXPECT_EQ(toUtf8(text), std::string(bytes, static_cast<std::size_t>(n)));
}

TEST(SystemErrorTextTest, IsTheSystemsSentenceWithoutItsEnd) {
    for (const int error : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL}) {
        const std::wstring text = systemErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << error;
        EXPECT_NE(text.back(), L'.') << error;
        EXPECT_NE(text.back(), L' ') << error;
    }
    EXPECT_NE(systemErrorText(ERROR_ACCESS_DENIED), systemErrorText(ERROR_DISK_FULL));
    EXPECT_EQ(systemErrorText(999999), L"Unknown error 999999");  // no text of the system
}

}  // namespace
