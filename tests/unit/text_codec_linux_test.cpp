// The text conversions against glibc's own: the windows-1251 table agrees with iconv byte for
// byte, and other code pages go to iconv.
#include <gtest/gtest.h>

#include <string>

#include "settings/text_codec.h"

namespace {

TEST(Windows1251Test, AgreesWithIconvForEveryByte) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(decodeWindows1251(byte), decodeSystemCodePage(byte, "WINDOWS-1251"))
            << "byte " << b;
    }
    // A whole page in one piece, as the camera list converts it.
    std::string page;
    for (int b = 1; b < 256; ++b) {
        if (b != 0x98) {
            page += static_cast<char>(b);
        }
    }
    EXPECT_EQ(decodeWindows1251(page), decodeSystemCodePage(page, "WINDOWS-1251"));
}

TEST(SystemCodePageTest, OtherCodePagesGoToIconv) {
    EXPECT_EQ(decodeCodePage("\xF7\xC9\xC4\xC5\xCF", "KOI8-R"), L"Видео");
    EXPECT_EQ(decodeCodePage("caf\xE9", "ISO-8859-1"), L"café");
    EXPECT_EQ(decodeCodePage("abc", "NO-SUCH-CODE-PAGE"), L"");
    EXPECT_EQ(decodeCodePage("\xC3", "UTF-8"), L"");  // cut short: does not convert
}

}  // namespace
