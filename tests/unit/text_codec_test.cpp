// The text conversions on every system: UTF-8 with its invalid sequences, file names that are
// not UTF-8 through a wide string and back, and windows-1251 from the table of its own.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "settings/text_codec.h"

namespace {

// "Видео" in KOI8-R and in windows-1251: neither is valid UTF-8.
const std::string kKoi8Folder = "\xF7\xC9\xC4\xC5\xCF";
const std::string kCp1251Folder = "\xC2\xE8\xE4\xE5\xEE";

TEST(Utf8Test, ConvertsEveryCharacterBothWays) {
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    const Case cases[] = {
        {L"", ""},
        {L"plain ASCII", "plain ASCII"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
        {L"\u041A\u0430\u043C\u0435\u0440\u0430",
         "\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0"},
        {L"\u20AC\uFFFD\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBF"},
        // Beyond the first 65536: one character, whatever the width of wchar_t.
        {L"\U0001F600 \U0010FFFF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf8(c.text), c.bytes) << c.bytes;
        EXPECT_EQ(fromUtf8(c.bytes), c.text) << c.bytes;
        EXPECT_TRUE(isUtf8(c.bytes)) << c.bytes;
    }
}

TEST(Utf8Test, ReplacesWhatIsNoCharacter) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"a lone continuation byte", "a\x80z", L"a\uFFFDz"},
        {"a byte that never starts one", "\xFF\xFE", L"\uFFFD\uFFFD"},
        {"cut short, then ASCII", "\xD0z", L"\uFFFDz"},
        {"cut short at the end", "\xE2\x82", L"\uFFFD\uFFFD"},
        {"overlong", "\xC0\x80", L"\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80x", L"\uFFFDx"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromUtf8(c.bytes), c.text) << c.what;
        EXPECT_FALSE(isUtf8(c.bytes)) << c.what;
    }
    // A lone surrogate has no UTF-8 form.
    for (const wchar_t lone : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)}) {
        EXPECT_EQ(toUtf8(std::wstring(L"a") + lone + L"b"),
                  "a\xEF\xBF\xBD"
                  "b");
    }
    EXPECT_EQ(toUtf8({static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)}),
              "\xEF\xBF\xBD\xEF\xBF\xBD");  // the halves of a pair in the wrong order
}

TEST(FileNameTest, EveryByteStringComesBackUnchanged) {
    const std::string cases[] = {
        "/opt/ovisto/ovisto",
        "/home/\xD0\xB2\xD0\xB0\xD1\x81\xD1\x8F/ovisto",  // valid UTF-8 Cyrillic
        "/home/" + kKoi8Folder + "/ovisto",
        "/home/" + kCp1251Folder + "/ovisto",
        "/x/\xD0",                  // a sequence cut at the end
        "/x/\xD0\xD0\xB2",          // a lead byte, then a whole sequence
        "/x/\xC0\x80",              // overlong NUL
        "/x/\xED\xB3\x80",          // an encoded surrogate (would meet the escapes)
        "/x/\xF4\x90\x80\x80",      // above U+10FFFF
        "/x/\xF8\x88\x80\x80\x80",  // five-byte form
        "/x/\x80\xBF\xFE\xFF",      // continuation and never-valid bytes
        "\xE2\x82\xAC\xE2\x82",     // a whole euro sign, then its first two bytes
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(toFileName(fromFileName(bytes)), bytes);
    }
    std::mt19937 random(15);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() % 256);
        }
        ASSERT_EQ(toFileName(fromFileName(bytes)), bytes);
    }
}

TEST(FileNameTest, ValidUtf8ReadsAsItsCharactersAndOnlyInvalidBytesAreEscaped) {
    EXPECT_EQ(fromFileName("/home/\xD0\xB2\xD0\xB0"), L"/home/\u0432\u0430");
    EXPECT_EQ(fromFileName("a\xC2\xE8z"), std::wstring(L"a\xDCC2\xDCE8z"));
    EXPECT_EQ(toFileName(L"/home/\u0432\u0430"), "/home/\xD0\xB2\xD0\xB0");
    EXPECT_TRUE(isUtf8("/home/\xD0\xB2\xD0\xB0/ovisto"));
    EXPECT_FALSE(isUtf8("/home/" + kKoi8Folder));
    EXPECT_FALSE(isUtf8("\xED\xB3\x80"));
}

TEST(Windows1251Test, DecodesFromItsOwnTable) {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"", L""},
        {"<a href=\"/c?id=1\">", L"<a href=\"/c?id=1\">"},
        {"\xCA\xE0\xEC\xE5\xF0\xE0 1", L"Камера 1"},
        {"\xC0\xDF\xE0\xFF", L"АЯая"},
        {"\xA8\xB8\x88\xA0\xB9", L"Ёё€\u00A0№"},
        {"\x80\x81\x8A\x9A\xA5\xB4", L"ЂЃЉљҐґ"},
        {"\x84\x85\x96\x97\x99", L"„…–—™"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeWindows1251(c.bytes), c.text);
        // The ANSI code page by any letter case of its name.
        EXPECT_EQ(decodeCodePage(c.bytes, kAnsiCodePage), c.text);
        EXPECT_EQ(decodeCodePage(c.bytes, "windows-1251"), c.text);
    }
    // 0x98 has no character: the text does not convert (the camera page keeps it itself).
    EXPECT_EQ(decodeWindows1251("\xC0\x98\xC0"), L"");
    EXPECT_EQ(decodeCodePage("\x98", kAnsiCodePage), L"");
}

}  // namespace
