// The camera page: query-value encoding, windows-1251 decoding and the anchor parser.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/camera_list.h"

namespace {

// One row of the parser's table. The page goes through parseCameraPage and the returned list must
// equal the expected one as a whole, so a missing, extra or reordered entry fails the row.
struct PageCase {
    const char* what;
    std::wstring page;
    // Each entry is the name and then the link, the reverse of their order in the markup.
    CameraList expected;
};

// Test names show the case, not the bytes of the object.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.what;
}

class ParseCameraPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ParseCameraPage, YieldsTheAnchorsInPageOrder) {
    const PageCase& c = GetParam();
    EXPECT_EQ(parseCameraPage(c.page), c.expected) << c.what;
}

// The rows pin down a literal scan: the exact opening text, the link up to the next quote, one
// character skipped, then the name up to the closing tag. With a target attribute the skipped
// character is the space, so the name starts at "target". An anchor whose closing quote or closing
// tag is never found adds nothing, while the entries before it stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCameraPage,
    ::testing::Values(
        PageCase{"empty page", L"", {}},
        PageCase{"no anchors", L"<html><body>Нет камер</body></html>", {}},
        PageCase{"three in order",
                 L"<a href=\"/c?id=1\">Вход</a><br><a href=\"/c?id=2\">Двор</a>\r\n"
                 L"<a href=\"/c?id=3\">Склад</a>",
                 {{L"Вход", L"/c?id=1"}, {L"Двор", L"/c?id=2"}, {L"Склад", L"/c?id=3"}}},
        PageCase{"duplicates stay",
                 L"<a href=\"/x\">A</a><a href=\"/x\">A</a>",
                 {{L"A", L"/x"}, {L"A", L"/x"}}},
        PageCase{"empty link and empty name", L"<a href=\"\"></a>", {{L"", L""}}},
        PageCase{"an attribute after the link becomes part of the name",
                 L"<a href=\"/c?id=1\" target=\"_blank\">Вход</a>",
                 {{L"target=\"_blank\">Вход", L"/c?id=1"}}},
        PageCase{"upper case, single quotes and two spaces are not anchors",
                 L"<A HREF=\"/a\">A</A><a href='/b'>B</a><a  href=\"/c\">C</a>"
                 L"<a href=\"/d\">D</a>",
                 {{L"D", L"/d"}}},
        PageCase{"entities and whitespace kept as they stand",
                 L"<a href=\"/c?id=1&amp;q=2\"> Ворота &laquo;1&raquo; </a>",
                 {{L" Ворота &laquo;1&raquo; ", L"/c?id=1&amp;q=2"}}},
        PageCase{"a full address is kept unresolved",
                 L"<a href=\"http://other.example:8080/c?id=7\">Чужая</a>",
                 {{L"Чужая", L"http://other.example:8080/c?id=7"}}},
        PageCase{"a link missing its quote runs to the next quote of the page",
                 L"<a href=\"/a\">A</a><a href=\"/b>B</a><a href=\"/c\">C</a>",
                 // No resynchronisation: the next anchor's opening quote closes the link.
                 {{L"A", L"/a"}, {L"c\">C", L"/b>B</a><a href="}}},
        PageCase{"a quote never closed at all ends the parse",
                 L"<a href=\"/a\">A</a><a href=\"/b>B</a>",
                 {{L"A", L"/a"}}},
        PageCase{"the last anchor without </a> is left out",
                 L"<a href=\"/a\">A</a><a href=\"/b\">B",
                 {{L"A", L"/a"}}},
        PageCase{"a lone unclosed anchor gives nothing", L"<a href=\"/b\">B", {}},
        PageCase{"a quote that is the last character", L"<a href=\"/b\"", {}},
        PageCase{
            "markup inside the name stays", L"<a href=\"/a\"><b>A</b></a>", {{L"<b>A</b>", L"/a"}}},
        PageCase{"the character after the quote is skipped whatever it is",
                 L"<a href=\"/a\"XYZ</a>",
                 {{L"YZ", L"/a"}}}));

TEST(ParseCameraPageLarge, ParsesAPageOfManyKilobytesWhole) {
    std::wstring page = L"<html><body>\r\n";
    CameraList expected;
    // The number is in both the link and the name, so a lost, repeated or mismatched entry shows
    // up in the comparison.
    for (int i = 0; i < 2000; ++i) {
        const std::wstring url = L"/frame?camera=" + std::to_wstring(i);
        const std::wstring name = L"Камера №" + std::to_wstring(i);
        page += L"<p>filler filler filler</p><a href=\"" + url + L"\">" + name + L"</a><br>\r\n";
        expected.push_back({name, url});
    }
    page += L"</body></html>";
    // Guards the test's own premise. A row is 70 characters plus its number twice, so 2000 rows
    // make 153780 characters.
    ASSERT_GT(page.size(), 100000u);
    EXPECT_EQ(parseCameraPage(page), expected);
}

struct EncodeCase {
    std::wstring value;
    std::wstring expected;
};

TEST(PercentEncodeQueryValue, EncodesEverythingButUnreservedCharacters) {
    // Characters outside ASCII go through UTF-8, one escape per byte: é is U+00E9, bytes C3 A9,
    // hence %C3%A9. A space becomes %20 and not a plus sign, and hex digits are upper case.
    const std::vector<EncodeCase> cases = {
        {L"", L""},
        {L"chief", L"chief"},
        {L"AZaz09-._~", L"AZaz09-._~"},
        {L"a b", L"a%20b"},
        {L"a&password=x", L"a%26password%3Dx"},
        {L"100%", L"100%25"},
        {L"#frag?q", L"%23frag%3Fq"},
        {L"+/:@", L"%2B%2F%3A%40"},
        {L"é", L"%C3%A9"},
        {L"Иван", L"%D0%98%D0%B2%D0%B0%D0%BD"},
        {L"\r\n", L"%0D%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncodeQueryValue(c.value), c.expected);
    }
}

TEST(BuildCameraListPath, AlwaysHasExactlyTheTwoFields) {
    Settings settings;
    settings.username = L"";
    settings.password = L"";
    EXPECT_EQ(buildCameraListPath(settings), L"/?username=&password=");

    // Both values hold the query's own delimiters. Escaped, they leave just the path's one
    // ampersand and two equals signs to split the fields by.
    settings.username = L"Пётр & co";
    settings.password = L"a=b&c#d%";
    EXPECT_EQ(buildCameraListPath(settings),
              L"/?username=%D0%9F%D1%91%D1%82%D1%80%20%26%20co&password=a%3Db%26c%23d%25");
}

// A hex escape takes in every hex digit that follows it, so the space before the 1 is what ends
// the last escape in the body.
TEST(DecodeCameraPage, ConvertsFromWindows1251) {
    // "Камера 1" in windows-1251, with a link around it.
    const std::string body = "<a href=\"/c\">\xCA\xE0\xEC\xE5\xF0\xE0 1</a>";
    EXPECT_EQ(decodeCameraPage(body), L"<a href=\"/c\">Камера 1</a>");
    EXPECT_EQ(decodeCameraPage(""), L"");
    // Ё, ё, the euro sign and the no-break space of the upper half.
    EXPECT_EQ(decodeCameraPage("\xA8\xB8\x88\xA0"), L"Ёё€\u00A0");
}

// 0x98 is the one byte windows-1251 leaves unassigned. It must come out as the control character
// of the same value, with the letters on both sides still converted.
TEST(DecodeCameraPage, KeepsTheUnassignedByteInsteadOfLosingThePage) {
    const std::string body = "<a href=\"/c\">\xC4\x98\xE2</a>";
    EXPECT_EQ(decodeCameraPage(body), L"<a href=\"/c\">Д\u0098в</a>");
    EXPECT_EQ(decodeCameraPage("\x98"), L"\u0098");
}

TEST(DecodeCameraPage, HasExactlyTheConvertedCharacters) {
    std::string body;
    for (int i = 0; i < 50000; ++i) {
        // Cycles through 0xC0 to 0xFF, 64 letters that are consecutive both in windows-1251 and in
        // Unicode.
        body += static_cast<char>(0xC0 + i % 64);  // А..я
    }
    const std::wstring text = decodeCameraPage(body);
    // One byte gives one wide character, with no terminator or spare room counted. Stopping here
    // also keeps front() and back() off an empty string.
    ASSERT_EQ(text.size(), body.size());
    EXPECT_EQ(text.front(), L'А');
    // 49999 % 64 is 15, so the last byte is 0xCF and the last letter U+0410 + 15 = U+041F, П.
    EXPECT_EQ(text.back(), static_cast<wchar_t>(L'А' + (50000 - 1) % 64));
}

}  // namespace
