// What a request target looks like on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/request_target.h"

namespace {

struct TargetCase {
    std::wstring target;
    std::string wire;
};

TEST(EncodeRequestTarget, EncodesOnlyWhatCouldBreakTheRequestLine) {
    // Line breaks matter most here: a raw CR LF would end the request line and turn the rest into
    // headers. The row with a NUL gives its length, 6, because a string built from the bare
    // literal would stop at the NUL.
    const std::vector<TargetCase> cases = {
        {L"/?username=chief&password=", "/?username=chief&password="},
        // Reserved characters and existing escapes pass untouched.
        {L"/c?id=1&amp;size=0#x%20y", "/c?id=1&amp;size=0#x%20y"},
        {L"http://other.example/c?a=b", "http://other.example/c?a=b"},
        {L"/a b", "/a%20b"},
        {L"/a\tb", "/a%09b"},
        {L"/x\r\nHost: evil\r\n\r\n", "/x%0D%0AHost:%20evil%0D%0A%0D%0A"},
        {std::wstring(L"/nul\0x", 6), "/nul%00x"},
        {L"/del\x7F", "/del%7F"},
        {L"/é", "/%C3%A9"},
        {L"/Камера", "/%D0%9A%D0%B0%D0%BC%D0%B5%D1%80%D0%B0"},
        {L"/~!$'()*+,;=:@[]{}|\\^`\"<>", "/~!$'()*+,;=:@[]{}|\\^`\"<>"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::encodeRequestTarget(c.target), c.wire);
    }
}

TEST(EncodeRequestTarget, NeverLeavesARawByteOutsideVisibleAscii) {
    std::wstring every;
    // Covers the control characters, space, DEL and every character up to the Cyrillic block, so
    // both one-byte and two-byte UTF-8 forms.
    for (wchar_t c = 0; c < 0x500; ++c) {
        every += c;
    }
    every += L"\U0001F4F7";  // one character outside the BMP (two UTF-16 units on Windows)
    // Read as unsigned, so that a raw byte from 0x80 up is compared and printed as 128 to 255.
    for (unsigned char c : net::encodeRequestTarget(every)) {
        EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(c);
    }
}

}  // namespace
